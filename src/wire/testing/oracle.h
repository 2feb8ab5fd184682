// What the checks of the wire layer hold its fast paths against, for tests, fuzz targets
// and benchmarks only: the reference reader alone, into a tree and into records, and
// the comparison of two trees in every respect a reader decides.
#pragma once

#include <string_view>

#include "base/result.h"
#include "wire/mapper.h"
#include "wire/reader.h"
#include "wire/value.h"

namespace vornel::wire::oracle {

// The reference reader alone: the same answers as `parse`, more slowly.
Result<Value> parse_reference(std::string_view text);

// The reference reader alone, into a tree it keeps until it reads again, what a Reader's
// `read` is checked against.
class ReferenceReader {
public:
    Result<Node> read(std::string_view text);

private:
    Value tree_;
};

// `parse_into` with the reference reader alone.
template <class T>
Status parse_into_reference(std::string_view text, T& field) {
    ReferenceReader reader;
    auto root = reader.read(text);
    if (!root) return root.error();
    return decode(*root, field);
}

// Whether the fast reader read the value.
bool read_fast(const Node& node);

// Equal in every respect a reader decides: the type (a signed and an unsigned integer
// differ, as "-0" and "0" do), the bits of a double, member names in order and every
// byte of a string.
bool identical(const Value& a, const Value& b);

}  // namespace vornel::wire::oracle
