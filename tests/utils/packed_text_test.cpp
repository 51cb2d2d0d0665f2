/*
 * Checks that pack_text and unpack_text undo each other and that unpack_text names what is wrong
 * with a text it refuses. Most input comes from pack_text itself, whole or spoiled in one place.
 * The limit handed to unpack_text holds for the packed text as well as for what comes out of it,
 * so both sides are tested.
 */
#include "utils/packed_text.h"

#include "support/test_support.h"

namespace vorlen::testing {
namespace {

constexpr std::size_t kLimit = 1024 * 1024;

TEST(PackedText, round_trips_every_length_and_byte_in_the_url_alphabet) {
    std::string bytes;
    for (int i = 0; i < 300; ++i) {
        // 37 is odd, so 256 steps in a row reach every byte value, while the text grows by one
        // byte per step.
        bytes.push_back(static_cast<char>(i * 37));
        const std::string packed = pack_text(bytes);
        SCOPED_TRACE(i);
        ASSERT_EQ(packed.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        auto unpacked = unpack_text(packed, kLimit);
        ASSERT_THAT(unpacked, IsOk());
        EXPECT_EQ(*unpacked, bytes);
    }
}

TEST(PackedText, refuses_what_is_not_a_whole_packed_text) {
    // Its packed length must be a multiple of four: the extra 'A' then leaves a remainder of 1,
    // which base64 cannot have.
    const std::string good = pack_text("{\"v\":1}");
    struct Case {
        const char* label;
        std::string packed;
        const char* error;
    } cases[] = {
        {"padding", good + "==", "it is not base64url: it holds '='"},
        {"standard alphabet", "ab+/", "it is not base64url: it holds '+'"},
        {"a length no encoding has", good + "A", "it is not base64url: its length cannot be"},
        {"not zlib", "bm90IHpsaWI", "its compressed data is damaged"},
        {"cut short", good.substr(0, good.size() - 4), "its compressed data is damaged"},
        {"bytes after the end", pack_text("x") + "AAAA", "its compressed data is damaged"},
        {"too long as packed", std::string(kLimit + 4, 'A'), "it is longer than 1024 KiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_THAT(unpack_text(c.packed, kLimit), FailsWith(c.error));
    }
}

TEST(PackedText, stops_a_small_text_that_unpacks_beyond_the_limit) {
    const std::string huge(64 * kLimit, ' ');
    const std::string packed = pack_text(huge);
    // A packed text this short passes the length check, so the refusal below comes from the
    // unpacked size.
    ASSERT_LT(packed.size(), kLimit / 4);
    EXPECT_THAT(unpack_text(packed, kLimit), FailsWith("it unpacks to more than 1024 KiB"));
    // Up to the limit itself is fine.
    EXPECT_THAT(unpack_text(pack_text(std::string(kLimit, ' ')), kLimit), IsOk());
}

} // namespace
} // namespace vorlen::testing
