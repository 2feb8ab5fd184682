#include "wire/unicode.h"

#include <cstdint>
#include <cstring>

#include <simdjson.h>

#include "base/text.h"

namespace vornel::wire {
namespace {

int hex4(std::string_view s, std::size_t at) {
    if (at + 4 > s.size()) return -1;
    int v = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const int d = text::hex_digit(s[i]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// True when none of the eight bytes is non-ASCII or a backslash.
bool plain_word(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    std::uint64_t backslash = w ^ (ones * '\\');
    return ((w | ((backslash - ones) & ~backslash)) & highs) == 0;
}

}  // namespace

// The reader is strict, so anything that is not inside a string fails anyway; that lets
// this pass ignore where strings begin and end. It only has to skip the character after
// each backslash, so that an escaped backslash is not taken for the start of an escape.
bool repair_unicode(std::string_view in, std::string& out) {
    constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::size_t copied = 0, i = 0;
    bool repaired = false;
    auto replace = [&](std::size_t len, std::string_view with) {
        if (!repaired) out.reserve(in.size() + 16), repaired = true;
        out.append(in.substr(copied, i - copied)).append(with);
        i += len;
        copied = i;
    };
    while (i < in.size()) {
        if (i + 8 <= in.size() && plain_word(in.data() + i)) {
            i += 8;
            continue;
        }
        auto c = static_cast<unsigned char>(in[i]);
        if (c == '\\') {
            if (i + 1 < in.size() && in[i + 1] == 'u') {
                int cp = hex4(in, i + 2);
                if (cp >= 0xD800 && cp <= 0xDBFF && i + 12 <= in.size() && in[i + 6] == '\\' &&
                    in[i + 7] == 'u') {
                    int low = hex4(in, i + 8);
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        i += 12;
                        continue;
                    }
                }
                if (cp >= 0xD800 && cp <= 0xDFFF) {
                    // A lone surrogate; what follows it is read on its own.
                    replace(6, "\\ufffd");
                    continue;
                }
            }
            i += 2;
        } else if (c < 0x80) {
            ++i;
        } else if (int plain = plain_three_byte(in.data() + i, in.size() - i)) {
            i += static_cast<std::size_t>(plain);
        } else {
            char32_t cp;
            int len = text::decode_utf8(in.substr(i), cp);
            if (len == 0) {
                replace(1, replacement);
            } else {
                i += len;
            }
        }
    }
    if (repaired) out.append(in.substr(copied));
    return repaired;
}

bool valid_utf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

}  // namespace vornel::wire
