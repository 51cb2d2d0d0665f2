// Checking minisign signatures: Ed25519 over the BLAKE2b-512 of a file, with a trusted comment
// that the key signs too.
#include "utils/minisign.h"

#include "utils/files.h"
#include "utils/paths.h"

#include <sodium.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vorlen::minisign {
namespace {

namespace fs = std::filesystem;

// minisign's own spelling, word for word.
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
// The trailing space belongs to the prefix: a trusted comment line must have it to be accepted,
// and the comment is cut out right after it.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kKeyAlgorithm = "Ed";
// Case decides here: in a signature "ED" marks the prehashed form and "Ed" the legacy one, while
// in a public key "Ed" is the one accepted value.
constexpr std::string_view kPrehashedAlgorithm = "ED";
constexpr std::string_view kLegacyAlgorithm = "Ed";

constexpr size_t kAlgorithmBytes = 2;
// Both blobs begin with the algorithm and the key id, so the payload starts at byte 10. A key is 2
// + 8 + 32 = 42 bytes, a signature 2 + 8 + 64 = 74.
constexpr size_t kKeyBytes = kAlgorithmBytes + sizeof(KeyId) + sizeof(PublicKey::key);
constexpr size_t kSignatureBytes = kAlgorithmBytes + sizeof(KeyId) + sizeof(Signature::signature);

// The verify call takes the key and the signature as bare pointers without a length, so the
// header's literal sizes must equal what libsodium reads.
static_assert(sizeof(PublicKey::key) == crypto_sign_PUBLICKEYBYTES);
static_assert(sizeof(Signature::signature) == crypto_sign_BYTES);

using Bytes = std::vector<unsigned char>;

// The views point into `text`, which must outlive them. A final newline adds no empty line, but a
// blank line does: "a\r\nb\n" gives "a" and "b", "a\n\n" gives "a" and "".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        // Without this stop, npos + 1 would wrap to 0, nothing would be removed and the loop would
        // not end.
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Strict: no white space, no missing padding, nothing after the last group.
[[nodiscard]] Result<Bytes> decode_base64(std::string_view text, std::string_view what) {
    // Room for three bytes per whole group of four characters, plus three for an incomplete one.
    // The 100 characters of a signature line get 78 bytes, of which 74 are used; the resize below
    // drops the rest.
    Bytes bytes(text.size() / 4 * 3 + 3);
    size_t length = 0;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return fail(fmt::format("{} is not valid base64", what));
    bytes.resize(length);
    return bytes;
}

// The length check is what lets callers read at fixed offsets afterwards. Empty text decodes to
// zero bytes without an error and is refused here.
[[nodiscard]] Result<Bytes> decode_exact(std::string_view text, std::string_view what, size_t size) {
    Bytes bytes = TRY(decode_base64(text, what));
    if (bytes.size() != size)
        return fail(fmt::format("{} holds {} bytes instead of {}", what, bytes.size(), size));
    return bytes;
}

// Needs at least two bytes, and the view is valid only as long as `bytes` is.
std::string_view algorithm_of(const Bytes& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), kAlgorithmBytes);
}

// N comes from the destination array. Nothing is bounds-checked, so `bytes` must hold offset + N
// bytes, which decode_exact has settled for the callers.
template <size_t N>
void copy_out(const Bytes& bytes, size_t offset, std::array<unsigned char, N>& to) {
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, to.begin());
}

// Keeps raw bytes from a decoded blob out of error messages: 'E' followed by byte 7 becomes
// "E\x07".
std::string printable(std::string_view text) {
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F)
            out += static_cast<char>(c);
        else
            out += fmt::format("\\x{:02x}", c);
    }
    return out;
}

[[nodiscard]] Result<void> require_sodium() {
    // A repeated call returns 1, not 0, so only a negative result is a failure.
    if (sodium_init() < 0)
        return fail("libsodium could not be initialised");
    return {};
}

[[nodiscard]] Result<std::array<unsigned char, crypto_generichash_BYTES_MAX>> blake2b_512(const fs::path& file) {
    crypto_generichash_state state;
    // No key and the largest output, 64 bytes: the digest must be the plain BLAKE2b-512 that was
    // signed.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    TRY_CTX(read_in_pieces(file, [&](std::span<const unsigned char> piece) {
                crypto_generichash_update(&state, piece.data(), piece.size());
            }),
            "Failed to read '" + path_to_utf8(file) + "'");
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    return digest;
}

[[nodiscard]] Result<PublicKey> read_public_key(std::string_view text) {
    auto lines = lines_of(text);
    // Blank lines at the end of a key file must not count towards the limit of two lines.
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    if (lines.size() == 2 && !lines[0].starts_with(kUntrustedPrefix))
        return fail("the line before the key is not an untrusted comment");
    if (lines.empty() || lines.size() > 2)
        return fail(fmt::format("expected the key line, optionally after an untrusted comment line, "
                                "found {} lines",
                                lines.size()));

    Bytes bytes = TRY(decode_exact(lines.back(), "the key line", kKeyBytes));
    if (algorithm_of(bytes) != kKeyAlgorithm)
        return fail(fmt::format("unknown key algorithm '{}'", printable(algorithm_of(bytes))));
    PublicKey key;
    copy_out(bytes, kAlgorithmBytes, key.key_id);
    copy_out(bytes, kAlgorithmBytes + sizeof(KeyId), key.key);
    return key;
}

} // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
    auto key = read_public_key(text);
    if (!key)
        return std::unexpected(std::move(key).error().context("invalid public key"));
    return key;
}

Result<Signature> parse_signature(std::string_view text) {
    // Unlike in a key file, the position of each line is fixed, so a blank line in between shifts
    // the rest and fails a check below.
    const auto lines = lines_of(text);
    if (lines.size() < 4)
        return fail(fmt::format("the signature file ends after {} of its 4 lines", lines.size()));
    if (!lines[0].starts_with(kUntrustedPrefix))
        return fail("the signature file does not start with an untrusted comment line");
    if (!lines[2].starts_with(kTrustedPrefix))
        return fail("the third line of the signature file is not a trusted comment");

    Bytes bytes = TRY(decode_exact(lines[1], "the signature line", kSignatureBytes));
    const std::string_view algorithm = algorithm_of(bytes);
    if (algorithm == kLegacyAlgorithm)
        return fail("the signature uses minisign's legacy format (Ed, over the whole file); only "
                    "prehashed signatures (ED) are accepted");
    if (algorithm != kPrehashedAlgorithm)
        return fail(fmt::format("unknown signature algorithm '{}'", printable(algorithm)));

    Signature signature;
    copy_out(bytes, kAlgorithmBytes, signature.key_id);
    copy_out(bytes, kAlgorithmBytes + sizeof(KeyId), signature.signature);
    // Kept byte for byte, since verify_file rebuilds the signed message from it; trimming it would
    // break the match.
    signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    Bytes global = TRY(decode_exact(lines[3], "the comment signature line", sizeof(Signature::global_signature)));
    copy_out(global, 0, signature.global_signature);
    return signature;
}

std::string key_id_text(const KeyId& id) {
    std::uint64_t number = 0;
    // Starts at the last byte because the id is little-endian: 34 12 followed by six zero bytes
    // gives "1234".
    for (auto byte = id.rbegin(); byte != id.rend(); ++byte)
        number = (number << 8) | *byte;
    return fmt::format("{:X}", number);
}

Result<std::string> verify_file(const fs::path& file, const Signature& signature, const PublicKey& key) {
    if (signature.key_id != key.key_id)
        return fail(fmt::format("the signature is from another key (key ID {}, expected {})",
                                key_id_text(signature.key_id), key_id_text(key.key_id)));
    // Must come before the hashing and verifying below, which rely on an initialised libsodium.
    TRY(require_sodium());

    // The signed message is this 64-byte digest, not the file's content.
    const auto digest = TRY(blake2b_512(file));
    if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                    key.key.data()) != 0)
        return fail("the signature does not match the file");

    // The second signature covers the 64 signature bytes followed by the comment, without its
    // prefix. This ties the comment to this one signature: a comment taken from another signature
    // file of the same key does not match.
    Bytes signed_comment(signature.signature.begin(), signature.signature.end());
    signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                          signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(),
                                    signed_comment.size(), key.key.data()) != 0)
        return fail("the trusted comment does not match its signature");
    return signature.trusted_comment;
}

} // namespace vorlen::minisign
