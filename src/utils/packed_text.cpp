// Text carried as one line: zlib, then base64url.
#include "utils/packed_text.h"

#include <fmt/format.h>
#include <zlib.h>

#include <array>
#include <optional>

namespace vorlen {

namespace {

// Turns arbitrary bytes into one line of URL-safe text and back. Packing compresses first and
// encodes second; unpacking decodes the whole text, then inflates it piece by piece against the
// caller's limit. Encoder and decoder share one alphabet, in which the position of a character is
// its 6-bit value.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::optional<unsigned> sextet(char c) {
    auto at = kAlphabet.find(c);
    if (at == std::string_view::npos)
        return std::nullopt;
    return static_cast<unsigned>(at);
}

// A byte as unsigned, so that the shifts below stay unsigned.
unsigned byte_at(std::string_view bytes, std::size_t i) {
    return static_cast<unsigned char>(bytes[i]);
}

// Three bytes become four characters; a tail of one byte becomes two and a tail of two becomes
// three, with zero bits filling the last character. The single byte 'M' (0x4D) gives the values 19
// and 16, so "TQ".
std::string to_base64url(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned n = (byte_at(bytes, i) << 16) |
                           (byte_at(bytes, i + 1) << 8) | byte_at(bytes, i + 2);
        for (int shift : {18, 12, 6, 0})
            out += kAlphabet[(n >> shift) & 63];
    }
    const std::size_t left = bytes.size() - i;
    if (left == 1) {
        const unsigned n = byte_at(bytes, i) << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
    } else if (left == 2) {
        const unsigned n = (byte_at(bytes, i) << 16) | (byte_at(bytes, i + 1) << 8);
        for (int shift : {18, 12, 6})
            out += kAlphabet[(n >> shift) & 63];
    }
    return out;
}

Result<std::string> from_base64url(std::string_view text) {
    // Whole groups have four characters and tails two or three, so a remainder of one cannot
    // occur: its six bits would not fill a byte.
    if (text.size() % 4 == 1)
        return fail("it is not base64url: its length cannot be");
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        auto value = sextet(c);
        if (!value)
            return fail(fmt::format("it is not base64url: it holds '{}'",
                                    c >= 0x20 && c < 0x7f ? std::string(1, c) : fmt::format("\\x{:02x}", static_cast<unsigned char>(c))));
        // `count` is the number of bits not yet written out. After two characters it is 12: one
        // byte goes out and 4 bits wait. Older bits fall off the top of the unsigned value, which
        // does no harm because they have been written already.
        bits = (bits << 6) | *value;
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xff);
        }
    }
    return out;
}

} // namespace

std::string pack_text(std::string_view bytes) {
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string packed(size, '\0');
    // compress() only fails for want of room, and compressBound() gives enough.
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
              static_cast<uLong>(bytes.size()), Z_BEST_COMPRESSION);
    packed.resize(size);
    return to_base64url(packed);
}

Result<std::string> unpack_text(std::string_view packed, std::size_t limit) {
    if (packed.size() > limit)
        return fail(fmt::format("it is longer than {} KiB", limit / 1024));
    const std::string compressed = TRY(from_base64url(packed));

    // Inflated in pieces, so a small code that unpacks to gigabytes stops at the limit.
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return fail("zlib could not start");
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    std::string out;
    std::array<char, 64 * 1024> piece{};
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(piece.data());
        stream.avail_out = static_cast<uInt>(piece.size());
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            break;
        out.append(piece.data(), piece.size() - stream.avail_out);
        // Checked after each piece, so `out` passes the limit by at most one piece before the
        // stream is given up.
        if (out.size() > limit) {
            inflateEnd(&stream);
            return fail(fmt::format("it unpacks to more than {} KiB", limit / 1024));
        }
        // The input is used up and the piece still had room, so the stream stops before its end.
        // `status` stays Z_OK and the test below reports damage.
        if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0)
            break;
    }
    // Bytes left over after the end of the stream count as damage too.
    const bool whole = status == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    if (!whole)
        return fail("its compressed data is damaged");
    return out;
}

} // namespace vorlen
