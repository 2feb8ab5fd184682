// The fast reader, simdjson's DOM parser. It has no rules of its own: the reader
// (reader.h) gives it only texts it may read, and takes every text it refuses to the
// reference reader (reference_reader.h), which words every failure. Internal to src/wire.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include <simdjson.h>

#include "wire/value.h"

namespace vornel::wire::fast_path {

// The kernel simdjson would choose for this processor, told from what glibc's loader read
// of it at start (glibc 2.33 and later, x86-64), so that the first parser asks the
// processor nothing; null where that is not known, and simdjson then asks it itself.
const simdjson::implementation* loader_kernel();

// simdjson's parser with buffers kept from text to text: one for texts up to a request
// line's size, which stays, and one for a larger text (a gateway reply of up to 4 MiB,
// some fifteen times that in buffers), which goes when a smaller text is read.
class Parser {
public:
    Parser();
    ~Parser();
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // Reads `text` and points `root` at what it built, valid until the next read; or
    // returns false for a text that is not JSON to simdjson, with nesting beyond
    // `max_depth`, or with an integer beyond 64 bits. It takes "-0" for an integer 0
    // and a byte-order mark as not JSON; the reader decides on both before it asks.
    bool read(std::string_view text, simdjson::dom::element& root);

private:
    struct Parsers;
    std::unique_ptr<Parsers> parsers_;
};

}  // namespace vornel::wire::fast_path
