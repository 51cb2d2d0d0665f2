// An arbitrary request target: splitting and percent-decoding, the access check, and dispatch
// of whatever endpoint it names, on an application with no game and no metadata.
#include "app/app.h"
#include "server/api.h"
#include "server/server.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Splits each input as a request target, requires the decoded path to be valid UTF-8, runs the
// access and credential checks on the raw bytes, and dispatches paths under `/api/`. One App,
// built on first use, serves the whole process, so what one dispatch changes in it is there for
// the next.
bool valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so two bytes. A stray
        // continuation byte such as 0x80 matches no case and gives 0, which is refused.
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2)
                return false;
        i += length;
    }
    return true;
}

vorlen::App& app() {
    static vorlen::App* instance = [] {
        auto root = fs::temp_directory_path() / ("vorlen-request-fuzz-" + std::to_string(::getpid()));
        // The folders are redirected before the App is built, so lookups through these variables
        // land under a root named after this process.
        fs::create_directories(root);
        ::setenv("VORLEN_DIALOG_LOG", "/dev/null", 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        ::setenv("HOME", root.c_str(), 1);
        // Never deleted, so its destructor does not run at process exit.
        auto* app = new vorlen::App();
        app->data_file = root / "data.json";
        app->config_dir = root / "config";
        return app;
    }();
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view target(reinterpret_cast<const char*>(data), size);
    auto split = vorlen::split_target(target);
    if (!valid_utf8(split.path))
        std::abort();

    vorlen::AccessHeaders headers{.host = {std::string(target)}, .origin = {}, .sec_fetch_site = {}};
    (void)vorlen::access_refusal(headers, true, 8080);
    // The same bytes as every place a secret may come from: none may be taken for the right one.
    const std::string secret(64, 'a');
    vorlen::Credentials credentials{.authorization = {std::string(target)}, .cookie = {std::string(target)},
                                    .query = split.query};
    // No refusal means the credentials were accepted, which is right only if the input itself
    // contains the 64-letter secret.
    if (!vorlen::credential_refusal(credentials, secret, 8080) && target.find(secret) == std::string_view::npos)
        std::abort();

    // The prefix is five characters, so `/api/x` dispatches `x`, and `/api/` alone an empty name.
    if (split.path.size() >= 5 && split.path.starts_with("/api/")) {
        vorlen::ApiRequest request{.query = split.query, .body = std::nullopt};
        (void)vorlen::dispatch(app(), std::string_view(split.path).substr(5), request);
    }
    return 0;
}
