// Blocking HTTPS GET requests on libcurl.
#include "utils/http.h"

#include "utils/platform/platform.h"
#include "utils/progress.h"
#include "utils/url.h"

#include <curl/curl.h>

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <string>
#include <optional>

namespace vorlen {
namespace {

constexpr size_t kPiece = 8192;

// curl_global_init is not thread-safe; a function-local static runs it exactly once.
void ensure_curl_initialised() {
    static const bool initialised = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)initialised;
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

bool is_success(long status) { return status >= 200 && status <= 299; }

Error status_error(long status) { return Error(fmt::format("HTTP status {}", status)); }

std::string size_text(std::uint64_t bytes) {
    if (bytes % (std::uint64_t{1} << 30) == 0)
        return fmt::format("{} GB", bytes >> 30);
    if (bytes % (std::uint64_t{1} << 20) == 0)
        return fmt::format("{} MB", bytes >> 20);
    return fmt::format("{} bytes", bytes);
}

// Observable texts: keep word for word.
Error announced_too_long(curl_off_t length, std::uint64_t limit) {
    return Error(fmt::format("the answer announces {} bytes, more than the {} vorlen accepts", length,
                             size_text(limit)));
}
Error too_long(std::uint64_t limit) {
    return Error(fmt::format("the answer holds more than the {} vorlen accepts", size_text(limit)));
}

// Checked before curl sees the URL, so that no other scheme ever reaches the network.
Result<void> check_https(const std::string& url) {
    auto parts = split_url(url);
    if (!parts)
        return std::unexpected(parts.error());
    if (parts->scheme != "https")
        return fail(fmt::format("only https URLs are allowed: '{}'", url));
    return {};
}

struct Transfer {
    CURL* handle = nullptr;
    char error_buffer[CURL_ERROR_SIZE] = {};
    // Streaming: the sink, and what stopped it.
    const HttpSink* sink = nullptr;
    std::optional<Error> sink_error;
    std::optional<long> refused_status;
    bool success_head = false;
    // The body's limit, what has come of it so far, and the error once it was passed.
    std::uint64_t limit = 0;
    std::uint64_t received = 0;
    std::optional<Error> limit_error;
    bool limit_announced = false; // the head announced the length past the limit
    // Whole-body requests.
    std::string* body = nullptr;

    long status() const {
        long code = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    // The blank line ends one head; a redirect's head is followed by another.
    if ((line == "\r\n" || line == "\n") && is_success(transfer->status())) {
        transfer->success_head = true;
        // A length announced past the limit is refused before a byte of the body is read.
        curl_off_t length = -1;
        curl_easy_getinfo(transfer->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length > 0 && static_cast<std::uint64_t>(length) > transfer->limit) {
            transfer->limit_error = announced_too_long(length, transfer->limit);
            transfer->limit_announced = true;
            return 0;
        }
    }
    return size * count;
}

// Counts the body against the limit; false once it has run past it.
bool within_limit(Transfer& transfer, std::string_view bytes) {
    if (bytes.size() > transfer.limit - transfer.received) {
        transfer.limit_error = too_long(transfer.limit);
        return false;
    }
    transfer.received += bytes.size();
    return true;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::string_view bytes(data, size * count);
    if (transfer->body) {
        if (!within_limit(*transfer, bytes))
            return 0;
        transfer->body->append(bytes);
        return bytes.size();
    }
    // Returning less than given makes curl abort with CURLE_WRITE_ERROR; the reason is kept here.
    if (long status = transfer->status(); !is_success(status)) {
        transfer->refused_status = status;
        return 0;
    }
    if (!within_limit(*transfer, bytes))
        return 0;
    while (!bytes.empty()) {
        std::string_view piece = bytes.substr(0, kPiece);
        if (auto written = (*transfer->sink)(piece); !written) {
            transfer->sink_error = std::move(written).error();
            return 0;
        }
        bytes.remove_prefix(piece.size());
    }
    return size * count;
}

// Counts towards the running user action, if this thread runs one.
int on_transfer(void*, curl_off_t total, curl_off_t done, curl_off_t, curl_off_t) {
    Progress& progress = Progress::global();
    progress.set_total(total > 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(total))
                                 : std::nullopt);
    progress.set_done(static_cast<std::uint64_t>(done));
    // Non-zero makes curl abort the transfer: the player cancelled the action.
    return progress.cancel_requested() ? 1 : 0;
}

Error curl_error(CURLcode code, const Transfer& transfer) {
    // curl's own text names only the scheme; say that and where the redirect pointed.
    long redirects = 0;
    char* effective = nullptr;
    curl_easy_getinfo(transfer.handle, CURLINFO_REDIRECT_COUNT, &redirects);
    curl_easy_getinfo(transfer.handle, CURLINFO_EFFECTIVE_URL, &effective);
    if (code == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0 && effective)
        return Error(fmt::format("only https URLs are allowed: redirected to '{}'", effective));

    std::string text = curl_easy_strerror(code);
    std::string_view detail = transfer.error_buffer;
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r'))
        detail.remove_suffix(1);
    if (!detail.empty() && detail != text)
        text += fmt::format(" ({})", detail);
    return Error(std::move(text));
}

// The Linux tarball carries a libcurl built for Debian, whose bundle path another distribution may
// lack: then the first bundle the system has. Empty where libcurl's own is there (or it has none).
const std::string& system_ca_bundle(CURL* handle) {
    static const std::string bundle = [handle] {
        char* own = nullptr;
        curl_easy_getinfo(handle, CURLINFO_CAINFO, &own);
        std::error_code ec;
        if (!own || std::filesystem::is_regular_file(own, ec))
            return std::string();
        for (const auto& candidate : platform::ca_bundle_candidates()) {
            if (std::filesystem::is_regular_file(candidate, ec))
                return candidate.string();
        }
        return std::string();
    }();
    return bundle;
}

Result<Easy> make_handle(const std::string& url, Transfer& transfer) {
    ensure_curl_initialised();
    Easy handle(curl_easy_init());
    if (!handle)
        return fail("Failed to initialise the HTTP client");
    CURL* h = handle.get();
    transfer.handle = h;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, transfer.error_buffer);
    // Everything vorlen fetches decides what code runs in the game: https only, redirects too.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // libcurl ignores SSL_CERT_FILE itself; the tests and private setups rely on it.
    if (auto ca_file = platform::env("SSL_CERT_FILE"); ca_file && !ca_file->empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, ca_file->c_str());
    else if (const std::string& bundle = system_ca_bundle(h); !bundle.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, bundle.c_str());
    else
        // A Windows build on OpenSSL has no CA bundle of its own: use the system's store there
        // (libcurl ignores the option where the store is OpenSSL's own already).
        curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 15L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kPiece));
    // Signals cannot reach the right thread when several requests run at once.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    return handle;
}

} // namespace

Result<HttpResponse> http_get(const std::string& url, std::uint64_t limit) {
    TRY(check_https(url));
    HttpResponse response;
    Transfer transfer;
    transfer.body = &response.body;
    transfer.limit = limit;
    auto handle = TRY(make_handle(url, transfer));
    CURLcode code = curl_easy_perform(handle.get());
    if (transfer.limit_error)
        return std::unexpected(std::move(*transfer.limit_error));
    if (code != CURLE_OK)
        return std::unexpected(curl_error(code, transfer));
    response.status = transfer.status();
    return response;
}

std::expected<void, StreamError> http_stream(const std::string& url, const HttpSink& sink,
                                             std::uint64_t limit) {
    if (auto https = check_https(url); !https)
        return std::unexpected(StreamError{StreamStage::Request, std::move(https).error()});
    Transfer transfer;
    transfer.sink = &sink;
    transfer.limit = limit;
    auto handle = make_handle(url, transfer);
    if (!handle)
        return std::unexpected(StreamError{StreamStage::Request, std::move(handle).error()});

    CURLcode code = curl_easy_perform(handle->get());
    if (transfer.refused_status)
        return std::unexpected(StreamError{StreamStage::Request, status_error(*transfer.refused_status)});
    if (transfer.sink_error)
        return std::unexpected(StreamError{StreamStage::Sink, std::move(*transfer.sink_error)});
    if (transfer.limit_error) {
        StreamStage stage = transfer.limit_announced ? StreamStage::Request : StreamStage::Body;
        return std::unexpected(StreamError{stage, std::move(*transfer.limit_error)});
    }
    if (code != CURLE_OK) {
        StreamStage stage = transfer.success_head ? StreamStage::Body : StreamStage::Request;
        return std::unexpected(StreamError{stage, curl_error(code, transfer)});
    }
    // An answer without a body never reached on_body's check.
    if (long status = transfer.status(); !is_success(status))
        return std::unexpected(StreamError{StreamStage::Request, status_error(status)});
    return {};
}

} // namespace vorlen
