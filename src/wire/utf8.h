// UTF-8 scanning that the wire layer's reader and writer share. Internal to src/wire.
#pragma once

#include <cstddef>

namespace vornel::wire {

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
