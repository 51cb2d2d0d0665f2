// A sandbox for tests of the application layer and above: known folders in a temporary folder,
// headless dialogs recorded to a file, and a metadata host that refuses connections.
#pragma once

#include "app/app.h"
#include "data/json.h"
#include "support/test_support.h"

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace vorlen::testing {

class AppSandbox : public ::testing::Test {
protected:
    AppSandbox()
        : m_home("HOME", (m_dir / "home").c_str()),
          m_config("XDG_CONFIG_HOME", (m_dir / "config").c_str()),
          m_data("XDG_DATA_HOME", (m_dir / "data").c_str()),
          m_cache("XDG_CACHE_HOME", (m_dir / "cache").c_str()),
          m_dialog_log("VORLEN_DIALOG_LOG", (m_dir / "dialogs.jsonl").c_str()),
          m_answers("VORLEN_DIALOG_ANSWERS", (m_dir / "answers.txt").c_str()),
          m_meta("VORLEN_META_HOST", "https://127.0.0.1:9") {}

    std::filesystem::path config_dir() const { return m_dir / "config" / "vorlen"; }
    std::filesystem::path data_dir() const { return m_dir / "data" / "vorlen"; }
    std::filesystem::path config_file() const { return config_dir() / "config.json"; }
    std::filesystem::path data_file() const { return data_dir() / "data.json"; }
    std::filesystem::path backup_file() const { return data_dir() / "data.json.bkp"; }
    const TempDir& dir() const { return m_dir; }

    /// An App whose data file is in the sandbox (folders created).
    App make_app(State state = {}) const {
        std::filesystem::create_directories(data_dir());
        std::filesystem::create_directories(config_dir());
        App app;
        app.data_file = data_file();
        app.config_dir = config_dir();
        app.state = std::move(state);
        return app;
    }

    /// Answers for the coming yes/no boxes and folder choosers, one per line.
    void answer(const std::vector<std::string>& lines) const {
        std::string text;
        for (const auto& line : lines)
            text += line + "\n";
        write_file(m_dir / "answers.txt", text);
    }

    /// The same answer for every coming question (the answer counter is per process).
    void answer_all(const std::string& word) const { answer(std::vector<std::string>(5000, word)); }

    /// Every dialog shown so far, as recorded.
    std::vector<Json> dialogs() const {
        std::vector<Json> shown;
        std::istringstream lines(read_file(m_dir / "dialogs.jsonl"));
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty())
                shown.push_back(Json::parse(line));
        }
        return shown;
    }

    /// The texts of the message boxes shown so far.
    std::vector<std::string> box_texts() const {
        std::vector<std::string> texts;
        for (const auto& dialog : dialogs()) {
            if (dialog["kind"] == "message")
                texts.push_back(dialog["text"].get<std::string>());
        }
        return texts;
    }

private:
    TempDir m_dir;
    ScopedEnv m_home, m_config, m_data, m_cache, m_dialog_log, m_answers, m_meta;
};

} // namespace vorlen::testing
