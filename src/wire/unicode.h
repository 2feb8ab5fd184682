// UTF-8 as the wire layer takes it: text checked whole, broken Unicode repaired the
// reference reader's way before any reader reads it, and the quick test both the
// repair and the writer use for the commonest sequence.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vornel::wire {

// Whether the whole of `text` is valid UTF-8.
bool valid_utf8(std::string_view text);

// Writes into `out` a copy of JSON text `in` with each invalid UTF-8 byte inside it, and
// each escaped lone UTF-16 surrogate such as "\ud800", as U+FFFD; returns false,
// touching nothing, when the text needs no repair: the common case.
bool repair_unicode(std::string_view in, std::string& out);

// The length of the well-formed three-byte UTF-8 sequence at `p` (the whole of CJK text),
// or 0 when it is anything else; the full decoder handles every other case.
inline int plain_three_byte(const char* p, std::size_t left) {
    if (left < 3) return 0;
    auto b0 = static_cast<unsigned char>(p[0]), b1 = static_cast<unsigned char>(p[1]),
         b2 = static_cast<unsigned char>(p[2]);
    if (b0 < 0xE1 || b0 > 0xEF || b0 == 0xED) return 0;  // E0 and ED have narrower ranges
    if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return 0;
    return 3;
}

}  // namespace vornel::wire
