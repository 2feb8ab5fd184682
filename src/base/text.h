// Text helpers shared by every layer: Unicode-aware trimming, UTF-8 scanning, decimal
// formatting and filling the slots of a fixed text. All text is UTF-8; invalid bytes
// count as one character each.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vornel::text {

// Removes Unicode white space at both ends: ASCII space, \t \n \v \f \r, U+0085,
// U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
std::string_view trim(std::string_view s);

// Number of code points; each byte that does not start a valid sequence counts as one.
std::size_t count_code_points(std::string_view s);

// Decodes one UTF-8 sequence at the start of s (s not empty). On success returns its
// length (1-4) and stores the code point; for an invalid, overlong, surrogate or
// truncated sequence returns 0.
int decode_utf8(std::string_view s, char32_t& cp);

void append_utf8(std::string& out, char32_t cp);

// The value of one hexadecimal digit, either case; -1 for any other character.
int hex_digit(char c);

// ASCII case-insensitive equality that also folds U+017F (long s) to 's' and U+212A
// (Kelvin sign) to 'k', the two non-ASCII members of the case orbits of ASCII letters.
bool equal_fold(std::string_view a, std::string_view b);

void append_int(std::string& out, std::int64_t v);

// A fixed text names the places where a value goes as slots, "{product}". Filling it
// writes each slot as its value, taken as it is and never scanned for slots itself;
// a slot with no value given, and a brace that opens no slot, are written as they
// stand, so a text without slots is written whole.
struct Slot {
    std::string_view name;
    std::string_view value;
};

void append_filled(std::string& out, std::string_view text, std::initializer_list<Slot> slots);
std::string filled(std::string_view text, std::initializer_list<Slot> slots);

}  // namespace vornel::text
