/*
 * Handles UTF-8 text held as bytes: one code point at a time, trimming, counting, caseless
 * comparison and filling named slots in a template. Reading rests on decode_utf8, whose 0 for a
 * malformed sequence leaves the caller to choose: trim stops there, while counting and comparison
 * step over one byte. No state is kept; output is appended to the caller's string, returned as a
 * new one, or given as a view into the argument.
 */
#include "base/text.h"

#include <charconv>

namespace vornel::text {
namespace {

bool is_space(char32_t c) {
    switch (c) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// Decodes the code point that ends at s[end-1], if the bytes before form a valid
// sequence; returns its length or 0.
int decode_last(std::string_view s, std::size_t end, char32_t& cp) {
    // Steps back over continuation bytes to the nearest other byte, at most four in all. The
    // sequence found must end exactly at `end`: for "A" and a stray 0x80, the decoder gives 1
    // where len is 2, so the result is 0.
    for (int len = 1; len <= 4 && static_cast<std::size_t>(len) <= end; ++len) {
        auto byte = static_cast<unsigned char>(s[end - len]);
        if ((byte & 0xC0) != 0x80) {
            return decode_utf8(s.substr(end - len, len), cp) == len ? len : 0;
        }
    }
    return 0;
}

}  // namespace

// `s` must not be empty, since its first byte is read at once. On a return of 0, `cp` holds
// nothing usable.
int decode_utf8(std::string_view s, char32_t& cp) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c0 = b(0);
    if (c0 < 0x80) {
        cp = c0;
        return 1;
    }
    int len;
    char32_t min;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII, and 0xF5
    // upwards because they lie beyond 0x10FFFF.
    if (c0 >= 0xC2 && c0 <= 0xDF) {
        len = 2, cp = c0 & 0x1F, min = 0x80;
    } else if (c0 >= 0xE0 && c0 <= 0xEF) {
        len = 3, cp = c0 & 0x0F, min = 0x800;
    } else if (c0 >= 0xF0 && c0 <= 0xF4) {
        len = 4, cp = c0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < static_cast<std::size_t>(len)) return 0;
    for (int i = 1; i < len; ++i) {
        if ((b(i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    // `min` refuses overlong forms: E0 80 80 decodes to 0, below 0x800. E2 82 AC passes, going
    // from 2 to 0x82 to 0x20AC.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// The caller must pass a valid code point, as surrogates and values above 0x10FFFF are not tested
// for.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        char32_t cp;
        int len = decode_utf8(s.substr(begin), cp);
        if (len == 0 || !is_space(cp)) break;
        begin += len;
    }
    std::size_t end = s.size();
    // Stopping at `begin` keeps text that is all space from being trimmed twice; it gives an empty
    // view.
    while (end > begin) {
        char32_t cp;
        int len = decode_last(s, end, cp);
        if (len == 0 || !is_space(cp)) break;
        end -= len;
    }
    return s.substr(begin, end - begin);
}

std::size_t count_code_points(std::string_view s) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); ++count) {
        char32_t cp;
        int len = decode_utf8(s.substr(i), cp);
        i += len == 0 ? 1 : len;
    }
    return count;
}

bool equal_fold(std::string_view a, std::string_view b) {
    // Reads one character as its folded ASCII form, or -1 for any other character.
    auto next = [](std::string_view s, std::size_t& i) -> int {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            return (c >= 'A' && c <= 'Z') ? c + 32 : c;
        }
        char32_t cp;
        int len = decode_utf8(s.substr(i), cp);
        if (len == 0) {
            ++i;
            // Malformed bytes give -129 to -256 and other code points give values below -1000, so
            // unlike characters never compare equal.
            return -1 - c;
        }
        i += len;
        // The long s and the Kelvin sign fold to ASCII letters, so equal strings may differ in
        // byte length and each needs its own index.
        if (cp == 0x17F) return 's';
        if (cp == 0x212A) return 'k';
        return -1000 - static_cast<int>(cp);
    };
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (next(a, i) != next(b, j)) return false;
    }
    return i == a.size() && j == b.size();
}

void append_int(std::string& out, std::int64_t v) {
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void append_filled(std::string& out, std::string_view text, std::initializer_list<Slot> slots) {
    for (std::size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{')) {
        const std::size_t close = text.find('}', open);
        if (close == std::string_view::npos) break;
        open = text.rfind('{', close);  // of "{a{b}", "{b}" is the slot
        const std::string_view name = text.substr(open + 1, close - open - 1);
        const Slot* slot = slots.begin();
        while (slot != slots.end() && slot->name != name) ++slot;
        if (slot == slots.end()) {
            // An unknown name is kept as written, braces included.
            out.append(text.data(), close + 1);
        } else {
            out.append(text.data(), open).append(slot->value);
        }
        // Only the template's remainder is searched again, so braces inside a slot's value are
        // never filled.
        text.remove_prefix(close + 1);
    }
    out.append(text);
}

std::string filled(std::string_view text, std::initializer_list<Slot> slots) {
    if (text.find('{') == std::string_view::npos) return std::string(text);
    std::string out;
    // Enough room when no slot is used more than once; beyond that the string may grow.
    std::size_t size = text.size();
    for (const Slot& slot : slots) size += slot.value.size();
    out.reserve(size);
    append_filled(out, text, slots);
    return out;
}

}  // namespace vornel::text
