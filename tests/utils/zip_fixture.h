// Zip archives for the extraction tests, made by other tools: Python's zipfile and Info-ZIP zip.
#pragma once

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorlen::testing {

/// Runs `body` as Python with `z`, a zipfile.ZipFile writing `archive` (deflate by default),
/// and the modules zipfile and random at hand. The archive is closed after `body`.
inline void python_zip(const std::filesystem::path& archive, std::string_view body) {
    auto script = archive;
    script += ".py";
    write_file(script, "import random, sys, zipfile\n"
                       "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n" +
                           std::string(body) + "\nz.close()\n");
    std::string command = "python3 '" + script.string() + "' '" + archive.string() + "'";
    if (std::system(command.c_str()) != 0)
        ADD_FAILURE() << "python could not write " << archive << ":\n" << body;
    std::filesystem::remove(script);
}

/// Replaces every occurrence of `from` in the file by `to` (same length): how a NUL gets into an
/// entry name, which zipfile itself refuses to write.
inline void patch_bytes(const std::filesystem::path& file, std::string_view from, std::string_view to) {
    std::string bytes = read_file(file);
    for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size()))
        bytes.replace(at, from.size(), to);
    write_file(file, bytes);
}

} // namespace vorlen::testing
