// Helpers shared by the unit tests: temporary folders, files, the environment, text splitting,
// immutable entries, a closed port and matchers for Result.
#pragma once

#include "utils/error.h"
#include "utils/questions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

namespace vorlen::testing {

/// A fresh folder below the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

void write_file(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);

/// Every name below `root` (relative, with '/') with the bytes of its files ("/" for a folder):
/// equal snapshots mean the same names and the same bytes.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);

/// The lines of a text without their '\n'; a last line without one still counts.
std::vector<std::string> lines_of(std::string_view text);
/// Splits a NUL-separated record (printf '%s\0' "$@") into its arguments.
std::vector<std::string> split_nul(std::string_view record);

/// Sets the immutable attribute (chattr +i) on a file or folder for the scope: even root can then
/// neither change nor remove it, where file modes would not stop root.
class Immutable {
public:
    explicit Immutable(std::filesystem::path path);
    ~Immutable();
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;

    /// False where the file system or the machine does not support the attribute.
    bool ok() const { return m_ok; }

private:
    std::filesystem::path m_path;
    bool m_ok = false;
};

/// A loopback port that nothing listens on, so a connection to it fails at once.
int closed_port();

/// Sets an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value); // value null: unset
    ScopedEnv(const char* name, const std::filesystem::path& value); // as UTF-8
    ~ScopedEnv();

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

/// Answers questions from a table, row by row in the order asked: each row names the title it
/// expects and the answer. A question past the end, or with another title, fails the test and
/// is answered No. Every question asked is kept.
class AnswerTable : public Questions {
public:
    AnswerTable(std::initializer_list<std::pair<std::string, bool>> rows = {}) : m_rows(rows) {}
    bool ask_yes_no(const Question& question) override;
    /// Notices need no row: each is kept, in order.
    void tell(const Notice& notice) override { m_told.push_back(notice); }

    const std::vector<Question>& asked() const { return m_asked; }
    const std::vector<Notice>& told() const { return m_told; }
    /// The titles of the questions asked, in order.
    std::vector<std::string> titles() const;
    /// Rows that no question has used.
    std::size_t unused() const { return m_asked.size() >= m_rows.size() ? 0 : m_rows.size() - m_asked.size(); }

private:
    std::vector<std::pair<std::string, bool>> m_rows;
    std::vector<Question> m_asked;
    std::vector<Notice> m_told;
};

/// The whole text of each failure, in order.
std::vector<std::string> texts_of(const Failures& failures);

MATCHER(IsOk, "succeeded") {
    if (arg)
        return true;
    *result_listener << "failed with \"" << arg.error().to_string() << "\"";
    return false;
}

MATCHER_P(FailsWith, text, "fails with \"" + std::string(text) + "\"") {
    if (arg) {
        *result_listener << "succeeded";
        return false;
    }
    *result_listener << "failed with \"" << arg.error().to_string() << "\"";
    return arg.error().to_string() == std::string(text);
}

MATCHER_P(FailsStartingWith, text, "fails with a text starting \"" + std::string(text) + "\"") {
    if (arg) {
        *result_listener << "succeeded";
        return false;
    }
    *result_listener << "failed with \"" << arg.error().to_string() << "\"";
    return arg.error().to_string().starts_with(std::string(text));
}

} // namespace vorlen::testing
