// minisign signatures made by the real minisign tool with key pairs made at test time.
#include "utils/minisign.h"

#include "support/test_support.h"
#include "utils/https_fixture.h"

#include <sodium.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace vorlen::minisign {
namespace {

namespace fs = std::filesystem;
using testing::FailsStartingWith;
using testing::FailsWith;
using testing::IsOk;
using testing::TempDir;

// Runs a shell command and throws on a non-zero status, which ends the test. Standard input is
// /dev/null, so a tool that asks for something gets end of file instead of hanging. The command is
// parsed by the shell: callers put their paths in single quotes, and a path that holds such a
// quote would break it.
void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

std::string base64(std::string_view bytes) {
    // The length sodium gives includes the terminating NUL: 74 bytes need 100 characters of padded
    // base64, so the string starts with 101 and loses one at the end.
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1); // the terminating NUL
    return text;
}

// The reverse of base64(). Decoded data is never longer than its text, so a buffer of the text's
// size is enough, and the length sodium reports cuts it down afterwards. No characters to ignore
// are passed, so a blank or line break in the text is an error too.
std::string unbase64(std::string_view text) {
    std::string bytes(text.size(), '\0');
    size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                          text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        throw std::runtime_error("bad base64 in a fixture");
    bytes.resize(length);
    return bytes;
}

// A .minisig split into its four lines, to be changed and joined again.
struct SigLines {
    // By index: 0 the untrusted comment, 1 the signature, 2 the trusted comment, 3 the signature
    // that covers the comment. The tests change a line through these numbers.
    std::vector<std::string> lines;
    // Ends the last line with a newline as well, as in the text that minisign writes.
    std::string joined() const {
        std::string text;
        for (const auto& line : lines)
            text += line + "\n";
        return text;
    }
};

// Two key pairs for the whole suite: minisign's key derivation makes -G the slow step.
class Minisign : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. -W makes secret keys without a password, so
    // neither this step nor the later signing asks for one.
    static void SetUpTestSuite() {
        s_dir = new TempDir();
        for (const char* name : {"ours", "theirs"})
            run(fmt::format("minisign -G -W -p '{0}/{1}.pub' -s '{0}/{1}.key'", s_dir->path().string(), name));
    }
    // Deletes the key folder after the last test, which is why s_dir is a raw pointer with a life
    // of its own and not a plain static object.
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }

    static fs::path key_file(std::string_view name, std::string_view ext) {
        return s_dir->path() / fmt::format("{}.{}", name, ext);
    }
    static std::string public_text(std::string_view name = "ours") {
        return testing::read_file(key_file(name, "pub"));
    }
    // Throws on a parse error, because googletest's ASSERT macros cannot be used in a function
    // that returns a value.
    static PublicKey public_key(std::string_view name = "ours") {
        auto key = parse_public_key(public_text(name));
        if (!key)
            throw std::runtime_error(key.error().to_string());
        return *key;
    }

    // Signs `file` with minisign and returns the .minisig text; extra options such as -l.
    std::string sign(const fs::path& file, std::string_view key = "ours", std::string_view options = "") {
        run(fmt::format("minisign -S {} -s '{}' -m '{}' -x '{}.minisig' -t 'release 0.2.0'", options,
                        key_file(key, "key").string(), file.string(), file.string()));
        return testing::read_file(file.string() + ".minisig");
    }

    // Writes the content to one fixed path in the test's own folder, so a second call replaces the
    // first file.
    fs::path release(std::string_view content = "#!/bin/sh\necho new\n") {
        auto file = m_dir / "release";
        testing::write_file(file, content);
        return file;
    }

    static SigLines lines(const std::string& text) { return SigLines{testing::lines_of(text)}; }

    // Parses, then verifies, and hands on the error of whichever step failed. A test can so match
    // a format error and a signature error in the same way; success gives the trusted comment.
    static Result<std::string> check(const fs::path& file, const std::string& sig_text,
                                     const PublicKey& key = public_key()) {
        auto signature = parse_signature(sig_text);
        if (!signature)
            return std::unexpected(signature.error());
        return verify_file(file, *signature, key);
    }

    inline static TempDir* s_dir = nullptr;
    TempDir m_dir;
};

TEST_F(Minisign, accepts_minisign_signatures_over_files_of_any_size) {
    // Sizes around the read piece and one far larger, so the hash is fed in many pieces.
    for (size_t size : {size_t(0), size_t(65535), size_t(65536), size_t(65537), size_t(3 * 1024 * 1024 + 5)}) {
        // The last size, 3 MiB and 5 bytes, is 48 blocks of 65536 with 5 bytes left over, so it
        // ends on a partial block. Size 0 checks that an empty file still has a valid signature.
        SCOPED_TRACE(size);
        auto file = release(testing::random_bytes(size, static_cast<unsigned>(size)));
        EXPECT_EQ(check(file, sign(file)), "release 0.2.0");
    }
}

TEST_F(Minisign, reads_the_key_as_a_file_or_a_bare_line) {
    const std::string file_text = public_text();
    const auto text_lines = testing::lines_of(file_text);
    ASSERT_EQ(text_lines.size(), 2u);
    ASSERT_TRUE(text_lines[0].starts_with("untrusted comment: minisign public key "));
    // minisign prints the key ID as the last word of the comment line. Taking it from there
    // compares key_id_text() with the tool's own spelling rather than with a copy of our logic.
    const std::string printed_id = text_lines[0].substr(text_lines[0].rfind(' ') + 1);

    // Four forms of one key: the whole file, the key line without and with a newline, and the file
    // with CRLF line ends. They all have to give the same ID and key.
    for (const std::string& text : {file_text, text_lines[1], text_lines[1] + "\n",
                                    text_lines[0] + "\r\n" + text_lines[1] + "\r\n"}) {
        SCOPED_TRACE(text);
        auto key = parse_public_key(text);
        ASSERT_THAT(key, IsOk());
        EXPECT_EQ(key_id_text(key->key_id), printed_id);
        EXPECT_EQ(key->key, public_key().key);
    }
}

TEST_F(Minisign, refuses_what_the_signer_did_not_sign) {
    auto file = release();
    const std::string good = sign(file);
    const PublicKey theirs = public_key("theirs");

    auto other_file = m_dir / "other";
    testing::write_file(other_file, "#!/bin/sh\necho evil\n");
    // A signature that is valid for its own file and key. The cases below use it whole,
    // relabelled, and as the source of a foreign comment signature.
    const std::string theirs_sig = sign(other_file, "theirs");

    // Their signature relabelled with our key id gets past the id check, not past the key.
    SigLines relabelled = lines(theirs_sig);
    {
        // The decoded line is 2 bytes of algorithm, 8 of key ID and 64 of signature, 74 together.
        // The public key line starts the same way, so offset 2 and length 8 fit both, and swapping
        // the ID leaves the length unchanged.
        std::string bytes = unbase64(relabelled.lines[1]);
        std::string ours_id = unbase64(lines(public_text()).lines[1]).substr(2, 8);
        bytes.replace(2, 8, ours_id);
        relabelled.lines[1] = base64(bytes);
    }
    // Only the comment text changes here, so the signature over the file still holds and the
    // refusal has to come from the comment's own signature.
    SigLines tampered_comment = lines(good);
    tampered_comment.lines[2] = "trusted comment: release 9.9.9";
    SigLines swapped_global = lines(good);
    swapped_global.lines[3] = lines(theirs_sig).lines[3];

    // The ID found in the signature comes first, the expected one second; swapping them would
    // still read well but mislead.
    const std::string another_key = fmt::format("the signature is from another key (key ID {}, expected {})",
                                                key_id_text(theirs.key_id), key_id_text(public_key().key_id));
    struct Case {
        const char* name;
        std::string sig;
        std::string content; // written over the release after signing; empty: unchanged
        std::string error;
    };
    // The rows separate the three checks: the key ID, the signature over the file, and the
    // signature over the trusted comment. In the last two rows the file itself is intact and
    // properly signed.
    const Case cases[] = {
        {"another key", theirs_sig, "", another_key},
        {"file changed after signing", good, "#!/bin/sh\necho new!\n", "the signature does not match the file"},
        {"file cut short", good, "#!/bin/sh\n", "the signature does not match the file"},
        {"another key's signature under our key id", relabelled.joined(), "", "the signature does not match the file"},
        {"tampered trusted comment", tampered_comment.joined(), "", "the trusted comment does not match its signature"},
        {"another comment signature", swapped_global.joined(), "", "the trusted comment does not match its signature"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is rewritten for each case because the one before may have changed it: after
        // "file cut short" it holds just the first line, and the next case needs the full content
        // back.
        testing::write_file(file, c.content.empty() ? "#!/bin/sh\necho new\n" : c.content);
        EXPECT_THAT(check(file, c.sig), FailsWith(c.error));
    }
    // The other key does accept its own signature, so the refusal above is about the key.
    EXPECT_EQ(check(other_file, theirs_sig, theirs), "release 0.2.0");
}

TEST_F(Minisign, refuses_malformed_and_legacy_signatures) {
    auto file = release();
    const std::string good = sign(file);
    const SigLines parts = lines(good);
    const std::string sig_bytes = unbase64(parts.lines[1]);

    // Works on a copy of the good signature, so a case changes one line and cannot affect the next
    // case.
    auto with_line = [&](size_t index, std::string line) {
        SigLines changed = parts;
        changed.lines[index] = std::move(line);
        return changed.joined();
    };
    // Overwrites the two algorithm bytes at the start and keeps the length at 74, so the length
    // check passes and the algorithm check is the one that answers.
    auto algorithm = [&](std::string_view name) {
        std::string bytes = sig_bytes;
        bytes.replace(0, 2, name);
        return with_line(1, base64(bytes));
    };

    struct Case {
        const char* name;
        std::string sig;
        std::string error;
    };
    // The cuts are counted. 64 bytes make 88 characters. Dropping 20 from the end takes the
    // newline and 19 characters, and the 69 left are no valid base64. Dropping 5 takes the newline
    // and one group of four: 84 characters are left, 21 groups of 3 bytes, hence 63. A text with
    // too few lines is reported as such before its signature line is decoded.
    const Case cases[] = {
        {"empty", "", "the signature file ends after 0 of its 4 lines"},
        {"cut after the signature line", good.substr(0, good.find("\ntrusted comment: ") + 1),
         "the signature file ends after 2 of its 4 lines"},
        {"cut inside the signature line", good.substr(0, good.find('\n') + 40), "the signature file ends after 2 of its 4 lines"},
        {"cut inside the comment signature", good.substr(0, good.size() - 20),
         "the comment signature line is not valid base64"},
        {"cut at a group of the comment signature", good.substr(0, good.size() - 5),
         "the comment signature line holds 63 bytes instead of 64"},
        {"no untrusted comment", with_line(0, "comment: signature"),
         "the signature file does not start with an untrusted comment line"},
        {"no trusted comment", with_line(2, "release 0.2.0"),
         "the third line of the signature file is not a trusted comment"},
        {"signature line not base64", with_line(1, "RU*" + parts.lines[1].substr(3)), "the signature line is not valid base64"},
        {"signature line with a blank", with_line(1, parts.lines[1] + " "), "the signature line is not valid base64"},
        {"signature too short", with_line(1, base64(sig_bytes.substr(0, 73))),
         "the signature line holds 73 bytes instead of 74"},
        {"signature too long", with_line(1, base64(sig_bytes + "x")), "the signature line holds 75 bytes instead of 74"},
        {"unknown algorithm", algorithm("XY"), "unknown signature algorithm 'XY'"},
        {"comment signature too long", with_line(3, base64(unbase64(parts.lines[3]) + "x")),
         "the comment signature line holds 65 bytes instead of 64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(parse_signature(c.sig), FailsWith(c.error));
    }

    // minisign -l writes the legacy form, signed over the whole file.
    auto legacy = m_dir / "legacy";
    testing::write_file(legacy, "#!/bin/sh\necho new\n");
    const std::string legacy_sig = sign(legacy, "ours", "-l");
    // Refused while parsing, from the algorithm bytes alone, so no file is needed here.
    EXPECT_THAT(parse_signature(legacy_sig),
                FailsWith("the signature uses minisign's legacy format (Ed, over the whole file); only "
                          "prehashed signatures (ED) are accepted"));
    // CRLF line ends still read.
    std::string crlf;
    for (const auto& line : parts.lines)
        crlf += line + "\r\n";
    // The carriage return must be gone from the trusted comment too: the returned text has none.
    EXPECT_EQ(check(file, crlf), "release 0.2.0");
}

TEST_F(Minisign, refuses_malformed_public_keys) {
    const auto text_lines = testing::lines_of(public_text());
    const std::string bytes = unbase64(text_lines[1]);
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    // Lengths again decide which check answers. A key line holds 42 bytes; 116 more give 158. The
    // "ED" row swaps two bytes for two, so it passes the length check and fails on the name, which
    // is case-sensitive: "ED" marks a signature, not a key.
    const Case cases[] = {
        {"empty", "", "invalid public key: expected the key line, optionally after an untrusted comment line, found 0 lines"},
        {"three lines", text_lines[0] + "\n" + text_lines[1] + "\n" + text_lines[1],
         "invalid public key: expected the key line, optionally after an untrusted comment line, found 3 lines"},
        {"first line no comment", "comment\n" + text_lines[1],
         "invalid public key: the line before the key is not an untrusted comment"},
        {"not base64", text_lines[1].substr(0, 20) + "!" + text_lines[1].substr(21),
         "invalid public key: the key line is not valid base64"},
        {"too short", base64(bytes.substr(0, 41)), "invalid public key: the key line holds 41 bytes instead of 42"},
        {"a secret key's size", base64(bytes + std::string(116, 'k')),
         "invalid public key: the key line holds 158 bytes instead of 42"},
        {"unknown algorithm", base64("ED" + bytes.substr(2)), "invalid public key: unknown key algorithm 'ED'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(parse_public_key(c.text), FailsWith(c.error));
    }
}

TEST_F(Minisign, names_a_file_it_cannot_read) {
    auto file = release();
    // The signature is good and parsed beforehand, so the errors below can only come from reading
    // the file.
    auto signature = parse_signature(sign(file));
    ASSERT_THAT(signature, IsOk());
    auto missing = m_dir / "missing";
    EXPECT_THAT(verify_file(missing, *signature, public_key()),
                FailsWith("Failed to read '" + missing.string() + "': No such file or directory"));
    EXPECT_THAT(verify_file(m_dir.path(), *signature, public_key()),
                FailsStartingWith("Failed to read '" + m_dir.path().string() + "': Is a directory"));
}

} // namespace
} // namespace vorlen::minisign
