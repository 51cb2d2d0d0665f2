// Finding the front-end files compiled into the executable, and the content type of each.
#include "server/embedded.h"

#include "utils/text.h"

#include <algorithm>
#include <cstddef>

namespace vorlen {

// Scans the table from the front, so the first of two equal names would win. The result points
// into the static table itself: callers never free it, and must check for null when no name
// matches.
const EmbeddedFile* find_embedded_file(std::string_view name) {
    for (std::size_t i = 0; i < kEmbeddedFileCount; ++i) {
        if (kEmbeddedFiles[i].name == name)
            return &kEmbeddedFiles[i];
    }
    return nullptr;
}

std::string_view content_type_for(std::string_view name) {
    std::string_view extension;
    // The last dot decides: "build/bundle.js.map" gives "map", not "js". Without a dot the
    // extension stays empty and matches no case below.
    if (auto dot = name.rfind('.'); dot != std::string_view::npos)
        extension = name.substr(dot + 1);
    auto is = [&](std::string_view known) { return equals_ignoring_case(extension, known); };
    if (is("html") || is("htm"))
        return "text/html";
    if (is("css"))
        return "text/css";
    if (is("js"))
        return "application/javascript";
    if (is("map"))
        return "text/plain";
    if (is("png"))
        return "image/png";
    return "application/octet-stream";
}

} // namespace vorlen
