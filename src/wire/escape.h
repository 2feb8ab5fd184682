// The string writer: one JSON string literal, quotes included, escaped by the rules of
// writer.h. `write_string_scalar` is the definition, one sequence at a time and the same on
// every architecture; `write_string_with<Kernel>` writes the same bytes a block at a
// time with one of block_scan.h's kernels, and writer.h's `write_string` is it with the
// build's own. Internal to src/wire, its tests and fuzzers.
#pragma once

#include <cstddef>
#include <string_view>

#include "wire/writer.h"

namespace vornel::wire {

// The line and paragraph separators, which JSON allows raw in a string and JavaScript
// did not, are written escaped: the escape for the one at `p` (`left` bytes on), or
// nothing when `p` starts anything else.
inline std::string_view line_separator_escape(const char* p, std::size_t left) {
    if (left < 3 || p[0] != '\xE2' || p[1] != '\x80') return {};
    if (p[2] == '\xA8') return "\\u2028";
    if (p[2] == '\xA9') return "\\u2029";
    return {};
}

// Checks the UTF-8 of `text` as it goes and writes each byte that starts no valid
// sequence as \ufffd.
void write_string_scalar(Buffer& out, std::string_view text);

// Instantiated for each kernel of block_scan.h's `Kernels`.
template <class Kernel>
void write_string_with(Buffer& out, std::string_view text, Utf8 utf8);

}  // namespace vornel::wire
