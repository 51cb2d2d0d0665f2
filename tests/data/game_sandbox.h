// A sandbox for the tests of operations on a set-up game: its installation folder in a temporary
// folder, and headless dialogs that record every box to a file and read answers from another.
#pragma once

#include "data/records.h"
#include "support/test_support.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace vorlen::testing {

class GameSandbox : public ::testing::Test {
protected:
    TempDir m_tmp;
    std::filesystem::path m_install = m_tmp / "game";
    std::filesystem::path m_dialogs = m_tmp / "dialogs.jsonl";
    std::filesystem::path m_answers = m_tmp / "answers.txt";
    ScopedEnv m_dialog_log{"VORLEN_DIALOG_LOG", m_dialogs.c_str()};
    ScopedEnv m_dialog_answers{"VORLEN_DIALOG_ANSWERS", m_answers.c_str()};
    SetupGame m_game;

    void SetUp() override {
        std::filesystem::create_directories(m_install);
        m_game.game.id = "Desperados3";
        m_game.install_path = m_install.string();
    }

    /// Every dialog recorded so far, as written.
    std::vector<nlohmann::json> recorded_dialogs() const {
        std::vector<nlohmann::json> dialogs;
        std::istringstream lines(read_file(m_dialogs));
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty())
                dialogs.push_back(nlohmann::json::parse(line));
        }
        return dialogs;
    }
};

} // namespace vorlen::testing
