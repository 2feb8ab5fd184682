#include <optional>

#include <simdjson.h>

#include "wire/fast_reader.h"

namespace vornel::wire::fast_path {
namespace {

namespace dom = simdjson::dom;

// A request line (65,535 bytes and its line feed) is never larger.
constexpr std::size_t line_capacity = 64 * 1024;

// simdjson counts levels as the reference reader does: this many are read, one more is
// refused.
constexpr std::size_t parser_depth = max_depth;

}  // namespace

struct Parser::Parsers {
    dom::parser line;
    bool line_ready = line.allocate(dom::MINIMAL_DOCUMENT_CAPACITY, parser_depth) == simdjson::SUCCESS;
    std::optional<dom::parser> large;
};

Parser::Parser() : parsers_(std::make_unique<Parsers>()) {}
Parser::~Parser() = default;

bool Parser::read(std::string_view text, dom::element& root) {
    dom::parser* parser = &parsers_->line;
    if (text.size() <= line_capacity) {
        parsers_->large.reset();
        if (!parsers_->line_ready) return false;
    } else {
        if (!parsers_->large) {
            // The depth is set here, once; parsing grows the rest as the texts grow.
            if (parsers_->large.emplace().allocate(text.size(), parser_depth) != simdjson::SUCCESS) {
                parsers_->large.reset();
                return false;
            }
        }
        parser = &*parsers_->large;
    }
    return parser->parse(text.data(), text.size(), true).get(root) == simdjson::SUCCESS;
}

}  // namespace vornel::wire::fast_path
