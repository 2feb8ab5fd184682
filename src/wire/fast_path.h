// The wire layer's fast paths, from simdjson where the build links it (fast_path_simdjson.cc)
// and plain C++ where it does not (fast_path_portable.cc). Neither has rules of its own:
// `read` takes only the texts it reads exactly as the reference reader (json.h,
// `parse_reference`) does and declines the rest, so every failure and every rare input
// is still answered by the reference reader. Internal to src/wire, its tests and fuzzers.
#pragma once

#include <string_view>

#include "wire/json.h"

namespace vornel::wire::fast_path {

// False in a build without simdjson, where `read` declines every text.
bool reads();

// Reads `text` into `out` and returns true, or returns false, `out` unspecified, and
// leaves the text to the reference reader. It declines what it cannot read exactly as that reader would: a
// byte-order mark, invalid UTF-8, an escaped lone surrogate, an integer beyond 64 bits,
// the integer "-0" (read as signed zero), nesting beyond `max_depth`, and any text that is
// not JSON.
bool read(std::string_view text, Value& out);

// Whether the whole of `text` is valid UTF-8.
bool valid_utf8(std::string_view text);

// Equal in every respect a reader decides, for the checks that hold the two readers
// against each other: the type (a signed and an unsigned integer differ, as "-0" and
// "0" do), the bits of a double, member names in order and every byte of a string.
bool identical(const Value& a, const Value& b);

}  // namespace vornel::wire::fast_path
