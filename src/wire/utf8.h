// UTF-8 scanning shared by the wire layer's reader and writer: word-at-a-time tests for
// the common cases (ASCII, the three-byte sequences of CJK text) and a portable check
// of a whole text. Internal to src/wire; the rest of the worker uses base/text.h.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace vornel::wire::utf8 {

// True when none of the eight bytes at `p` is non-ASCII or a backslash.
inline bool plain_word(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    std::uint64_t backslash = w ^ (ones * '\\');
    return ((w | ((backslash - ones) & ~backslash)) & highs) == 0;
}

// The length of the well-formed three-byte sequence at `p` (the whole of CJK text), or 0
// when it is anything else; the full decoder handles every other case. U+2028 and U+2029
// (E2 80 A8, E2 80 A9) count as "anything else", since the writer escapes them.
inline int plain_three_byte(const char* p, std::size_t left) {
    if (left < 3) return 0;
    auto b0 = static_cast<unsigned char>(p[0]), b1 = static_cast<unsigned char>(p[1]),
         b2 = static_cast<unsigned char>(p[2]);
    if (b0 < 0xE1 || b0 > 0xEF || b0 == 0xED) return 0;  // E0 and ED have narrower ranges
    if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return 0;
    if (b0 == 0xE2 && b1 == 0x80 && (b2 == 0xA8 || b2 == 0xA9)) return 0;
    return 3;
}

// Whether the whole of `text` is valid UTF-8, one sequence at a time.
bool valid_portable(std::string_view text);

}  // namespace vornel::wire::utf8
