/*
 * Declines every text offered for reading, and checks UTF-8 one sequence at a time.
 */
#include "wire/fast_path.h"

#include "base/text.h"

namespace vornel::wire::fast_path {

struct Parser::Parsers {};

Parser::Parser() = default;
Parser::~Parser() = default;

bool reads() { return false; }

bool Parser::read(std::string_view, Tape&) { return false; }

bool valid_utf8(std::string_view text) {
    while (!text.empty()) {
        char32_t cp;
        int len = text::decode_utf8(text, cp);
        // Zero means no valid sequence starts here; empty text skips the loop and is valid.
        if (len == 0) return false;
        text.remove_prefix(static_cast<std::size_t>(len));
    }
    return true;
}

}  // namespace vornel::wire::fast_path
