// The front-end files compiled into the executable.
#pragma once

#include <cstddef>
#include <string_view>

namespace vorlen {

struct EmbeddedFile {
    std::string_view name; // lookup key, e.g. "build/bundle.js"
    std::string_view bytes;
};

/// The table, defined in the generated embedded_files.cpp. Declared here so that the generated
/// definitions, which include this header, get external linkage.
extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;

/// Exact, case-sensitive lookup.
const EmbeddedFile* find_embedded_file(std::string_view name);

/// By the name's extension, ignoring case: html/htm, css, js, map, else octet-stream.
std::string_view content_type_for(std::string_view name);

} // namespace vorlen
