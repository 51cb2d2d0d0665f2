// Checking minisign signatures: Ed25519 over the BLAKE2b-512 of a file, with a trusted comment
// that the key signs too.
#pragma once

#include "utils/error.h"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorlen::minisign {

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<unsigned char, 32> key{};
};

struct Signature {
    KeyId key_id{};
    /// Over the BLAKE2b-512 of the file (minisign's "ED" algorithm).
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;
    /// Over `signature` followed by `trusted_comment`.
    std::array<unsigned char, 64> global_signature{};
};

/// Reads a public key: the base64 line of "Ed", the key id and the Ed25519 key, optionally after
/// minisign's "untrusted comment:" line (the whole text of a minisign.pub file). Errors start
/// with "invalid public key: ".
[[nodiscard]] Result<PublicKey> parse_public_key(std::string_view text);

/// Reads the text of a .minisig file: an untrusted comment line, the base64 signature line, the
/// "trusted comment: " line and the base64 signature over signature and comment. Only prehashed
/// signatures ("ED") are accepted; the legacy whole-file form ("Ed") is refused.
[[nodiscard]] Result<Signature> parse_signature(std::string_view text);

/// The key id as minisign prints it: the little-endian number in upper-case hex, without
/// leading zeros.
std::string key_id_text(const KeyId& id);

/// Checks that `signature` is `key`'s (by key id, so another key's signature is named as such),
/// that it signs the file's content (read in pieces, never held whole) and that its trusted
/// comment is the one signed. Returns the trusted comment.
[[nodiscard]] Result<std::string> verify_file(const std::filesystem::path& file,
                                              const Signature& signature, const PublicKey& key);

} // namespace vorlen::minisign
