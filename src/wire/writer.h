// The JSON writer: how the worker writes JSON text, from a tree (value.h) or, through
// the record mapping (mapper.h), straight from records.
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
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "wire/unicode.h"
#include "wire/value.h"

namespace vornel::wire {

// Each writer appends to `out`. Both of these fail only on a double that is not finite.
Status write(std::string& out, const Value& value);
Status write_indented(std::string& out, const Value& value);

// One JSON string literal, quotes included.
void write_string(std::string& out, std::string_view text);
Status write_double(std::string& out, double v);

// Text being written: bytes grown in steps ahead of what is written and, unlike a
// std::string's, not zeroed as they grow, so that writing a small piece costs a copy
// and no more. An owner that keeps one from text to text keeps its room.
class Buffer {
public:
    Buffer() = default;
    Buffer(Buffer&&) noexcept = default;
    Buffer& operator=(Buffer&&) noexcept = default;

    void put(char c) {
        *room(1) = c;
        ++at_;
    }
    void put(std::string_view s) {
        if (s.empty()) return;
        std::memcpy(room(s.size()), s.data(), s.size());
        at_ += s.size();
    }
    // Room for `n` bytes at the end, which the caller fills and then moves past with
    // `advance`.
    char* room(std::size_t n) {
        if (static_cast<std::size_t>(end_ - at_) < n) grow(n);
        return at_;
    }
    void advance(char* to) { at_ = to; }

    std::size_t size() const { return static_cast<std::size_t>(at_ - bytes_.get()); }
    std::string_view view() const { return {bytes_.get(), size()}; }
    // What it holds from `start` on.
    std::string_view since(std::size_t start) const { return view().substr(start); }
    void truncate(std::size_t size) { at_ = bytes_.get() + size; }
    void clear() { at_ = bytes_.get(); }

private:
    void grow(std::size_t n);

    struct Free {
        void operator()(char* bytes) const { std::free(bytes); }
    };
    // From malloc, so that growing can realloc: a large buffer moves without a copy.
    std::unique_ptr<char[], Free> bytes_;
    char* at_ = nullptr;
    char* end_ = nullptr;
};

// How a writer takes the strings it writes: each checked for invalid UTF-8 as it is
// written, or all of them taken to be valid by a caller that checks the whole text
// afterwards (`write_checked_once`).
enum class Utf8 { checked, assumed };

// The writers above into a buffer, the UTF-8 of each string taken as `utf8` says, for
// writers built on them (mapper.h).
Status write(Buffer& out, const Value& value, Utf8 utf8);
void write_string(Buffer& out, std::string_view text, Utf8 utf8);
void write_int(Buffer& out, std::int64_t v);
void write_unsigned(Buffer& out, std::uint64_t v);
Status write_double(Buffer& out, double v);

// Appends what `write(Utf8::assumed, took_as_valid)` writes and checks it in one pass;
// should that find an invalid byte, writes it again with `write(Utf8::checked, ...)` in
// its place. The text is the same as if every string had been checked as it was
// written. A writer that took no string as valid (each it wrote was checked, or
// written ahead) may clear `took_as_valid`, and nothing is checked.
template <class Write>
Status write_checked_once(Buffer& out, Write&& write) {
    const std::size_t start = out.size();
    bool took_as_valid = true;
    if (Status written = write(Utf8::assumed, took_as_valid); !written) return written;
    if (!took_as_valid || valid_utf8(out.since(start))) return {};
    out.truncate(start);
    return write(Utf8::checked, took_as_valid);
}

}  // namespace vornel::wire
