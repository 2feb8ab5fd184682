// The JSON wire layer: how the worker reads and writes JSON text. Values are
// nlohmann::json trees; this layer adds only what the host and the gateway rely on
// and the library does not do itself. It knows nothing of records (see mapper.h).
//
// Reading (`parse`):
//   - strict: exactly one value, white space around it, nothing else; no byte-order mark;
//   - lenient Unicode: an invalid UTF-8 byte inside a string, and an escaped lone UTF-16
//     surrogate such as "\ud800", each read as U+FFFD instead of failing the text;
//   - numbers: integers that fit a signed or unsigned 64-bit integer are kept exactly;
//     any other number is a double, and one that is not finite as a double fails;
//   - nesting deeper than `max_depth` levels fails, so no input can exhaust the stack;
//   - a member name given twice keeps the later value.
// Two readers keep these rules. simdjson (fast_path.h, where the build has it) reads what
// it can read exactly as nlohmann's parser does; nlohmann's, behind the Unicode repair,
// is the reference that reads the rest and words every failure (`parse_reference`).
// `parse` builds a tree; reader.h reads text for records, with no tree in between.
// Writing (`write`, `write_indented`):
//   - object members in byte order of their names (nlohmann's map order);
//   - "<", ">", "&" as \u003c \u003e \u0026, U+2028 and U+2029 as \u2028 \u2029,
//     \b \f \n \r \t and \" \\ by name, other control characters as \u00XX;
//   - each invalid UTF-8 byte inside a string as \ufffd, so output is always valid UTF-8;
//   - integers exactly; doubles in the shortest form that reads back as the same double,
//     in plain decimal, with exponent form only below 1e-6 and from 1e21 up ("1e-7",
//     "1e+21"); a double that is not finite cannot be written;
//   - without recursion, so a value built in code may nest deeper than `max_depth`.
// The UTF-8 of what is written is checked once, after the whole text is written: only
// a text with an invalid byte in a string is written again, string by string, since
// text that is valid as a whole holds no string that is not (`write_checked_once`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace vornel::wire {

using Value = nlohmann::json;

inline constexpr int max_depth = 10000;

Result<Value> parse(std::string_view text);
// The reference reader alone: the same answers as `parse`, more slowly; what the fast
// reader is checked against.
Result<Value> parse_reference(std::string_view text);

// Both fail only on a double that is not finite.
Status write(std::string& out, const Value& value);
Status write_indented(std::string& out, const Value& value);

// How a writer takes the strings it writes: each checked for invalid UTF-8 as it is
// written, or all of them taken to be valid by a caller that checks the whole text
// afterwards (`write_checked_once`).
enum class Utf8 { checked, assumed };

// One pass of `write` above, its UTF-8 taken as `utf8` says.
Status write(std::string& out, const Value& value, Utf8 utf8);

// One JSON string literal, quotes included.
void write_string(std::string& out, std::string_view text, Utf8 utf8 = Utf8::checked);
void write_int(std::string& out, std::int64_t v);
Status write_double(std::string& out, double v);

// Whether what `out` holds from `start` on is valid UTF-8.
bool valid_utf8_from(const std::string& out, std::size_t start);

// Appends what `write(Utf8::assumed)` writes and checks it in one pass; should that
// find an invalid byte, writes it again with `write(Utf8::checked)` in its place. The
// text is the same as if every string had been checked as it was written.
template <class Write>
Status write_checked_once(std::string& out, Write&& write) {
    const std::size_t start = out.size();
    if (Status written = write(Utf8::assumed); !written) return written;
    if (valid_utf8_from(out, start)) return {};
    out.resize(start);
    return write(Utf8::checked);
}

// Looks a member up by its exact name, else by a case-insensitive match; nullptr when
// there is neither. `object` must be an object.
const Value* find_member(const Value& object, std::string_view name);
Value* find_member(Value& object, std::string_view name);

// Name of a value's JSON type, for error texts: "string", "number", "object", ...
const char* type_name(const Value& value);

}  // namespace vornel::wire
