// The signature check a downloaded release must pass before it may replace vorlen.
#include "app/update_signature.h"

#include "utils/http.h"

#include <fmt/format.h>

namespace vorlen {
namespace {

// minisign's own limits (a 1 KiB untrusted and an 8 KiB trusted comment) fit many times over; a
// server that sends more is not sending a signature.
constexpr size_t kMaxSignatureBytes = 64 * 1024;

[[nodiscard]] Result<std::string> fetch_signature(const std::string& url) {
    std::string text;
    auto fetched = http_stream(url, [&](std::string_view piece) -> Result<void> {
        if (text.size() + piece.size() > kMaxSignatureBytes)
            return fail(fmt::format("the signature is larger than {} KiB", kMaxSignatureBytes / 1024));
        text += piece;
        return {};
    }, kDownloadLimit);
    if (!fetched)
        return fail(fmt::format("Failed to download '{}'", url), std::move(fetched.error().error));
    return text;
}

} // namespace

Result<std::string> verify_release(const std::string& url, const std::filesystem::path& release,
                                   const minisign::PublicKey& key) {
    const std::string text = TRY(fetch_signature(url + ".minisig"));
    const minisign::Signature signature = TRY(minisign::parse_signature(text));
    return minisign::verify_file(release, signature, key);
}

} // namespace vorlen
