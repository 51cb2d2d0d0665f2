// Temporary folders, files, environment scopes, text splitting, immutable entries and a closed
// port for the unit tests.
#include "support/test_support.h"

#include "support/os_shim.h"
#include "utils/paths.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace vorlen::testing {

// Gives tests state that undoes itself: a constructor makes the folder, attribute or variable, and
// the destructor takes it back when the scope ends. Objects declared later are undone first, so an
// attribute scope belongs after the folder it works in. File helpers use binary streams, which
// lets snapshots and downloads be compared byte for byte. Calls that differ between systems go
// through the os functions, and the answer table reports a mismatch as a test failure without
// stopping the test.
TempDir::TempDir() {
    std::random_device random;
    auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("vorlen-test-" + std::to_string(random()));
        // A false result means a folder of that name already exists, so the loop draws another
        // number. True proves that this object made the folder and may delete it.
        if (std::filesystem::create_directory(candidate)) {
            m_path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the process.
    std::filesystem::remove_all(m_path, ec);
}

void write_file(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that can't be opened yields an empty string, just like an empty file, so callers that
    // care must check for existence themselves.
    text << in.rdbuf();
    return text.str();
}

namespace {

// Pieces between separators; a separator at the very end adds no empty piece.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(separator, start);
        // Without this, npos + 1 would wrap to 0 and the loop would start over.
        if (end == std::string_view::npos)
            end = text.size();
        parts.emplace_back(text.substr(start, end - start));
        // For "a\n\nb\n" the pieces are "a", "", "b": start then equals the size, 5, and the loop
        // ends.
        start = end + 1;
    }
    return parts;
}

} // namespace

std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        // Forward slashes keep the keys the same on both systems.
        std::string name = std::filesystem::relative(entry.path(), root).generic_string();
        tree[name] = entry.is_directory() ? "/" : read_file(entry.path());
    }
    return tree;
}

std::vector<std::string> lines_of(std::string_view text) { return split(text, '\n'); }
std::vector<std::string> split_nul(std::string_view record) { return split(record, '\0'); }

Immutable::Immutable(std::filesystem::path path) : m_path(std::move(path)) {
    m_ok = os::set_immutable(m_path, true);
}

// Undone before the folder is cleaned up, or the temporary folder could never be removed.
Immutable::~Immutable() {
    // The attribute is cleared only where this object managed to set it.
    if (m_ok)
        (void)os::set_immutable(m_path, false);
}

int closed_port() { return os::closed_port(); }

ScopedEnv::ScopedEnv(const char* name, const char* value) : m_name(name) {
    // Copied before the change, since setting the variable may invalidate getenv's pointer. An
    // empty optional means it was unset, and the destructor unsets it again.
    if (const char* old = std::getenv(name))
        m_old = old;
    os::set_env(name, value);
}

ScopedEnv::ScopedEnv(const char* name, const std::filesystem::path& value)
    : ScopedEnv(name, path_to_utf8(value).c_str()) {}

ScopedEnv::~ScopedEnv() { os::set_env(m_name.c_str(), m_old ? m_old->c_str() : nullptr); }

bool AnswerTable::ask_yes_no(const Question& question) {
    const std::size_t row = m_asked.size();
    // Recorded before the checks, so a question with the wrong title still uses up its row and the
    // next one is compared with the following row.
    m_asked.push_back(question);
    if (row >= m_rows.size()) {
        ADD_FAILURE() << "unexpected question \"" << question.title << "\"";
        return false;
    }
    if (m_rows[row].first != question.title) {
        ADD_FAILURE() << "question " << row + 1 << " is \"" << question.title << "\", the table expects \""
                      << m_rows[row].first << "\"";
        return false;
    }
    return m_rows[row].second;
}

std::vector<std::string> AnswerTable::titles() const {
    std::vector<std::string> titles;
    for (const Question& question : m_asked)
        titles.push_back(question.title);
    return titles;
}

std::vector<std::string> texts_of(const Failures& failures) {
    std::vector<std::string> texts;
    for (const Error& failure : failures)
        texts.push_back(failure.to_string());
    return texts;
}

} // namespace vorlen::testing
