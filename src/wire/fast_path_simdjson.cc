#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <simdjson.h>

#include "wire/fast_path.h"

namespace vornel::wire::fast_path {
namespace {

namespace dom = simdjson::dom;

// Every request line (65,535 bytes and its line feed) is read with the thread's own
// parser, whose buffers grow to the largest line and stay. A larger text, a gateway
// reply of up to 4 MiB and the tool arguments inside it, is read with a second parser,
// whose buffers (some fifteen times the text) go at the thread's next request line.
constexpr std::size_t line_capacity = 64 * 1024;

// simdjson counts levels as the reference reader does: this many are read, one more is
// refused.
constexpr std::size_t parser_depth = max_depth;

// Whether an integer zero in `text` could have been written "-0": the reference reader
// takes that as a signed integer and "0" as an unsigned one, and simdjson tells them
// apart by neither. A "-0" in a string ("2026-03-04") usually has a digit after it.
bool may_hold_negative_zero(std::string_view text) {
    for (std::size_t at = text.find("-0"); at != text.npos; at = text.find("-0", at + 2)) {
        char next = at + 2 < text.size() ? text[at + 2] : ' ';
        if (next != '.' && next != 'e' && next != 'E' && (next < '0' || next > '9')) return true;
    }
    return false;
}

// Builds the nlohmann tree from the parsed document, in document order and without
// recursion (values nest up to `max_depth`). A repeated member name keeps the later
// value, as in the reference reader.
class TreeBuilder {
public:
    // False when a zero was read that may have been "-0".
    bool build(dom::element root, std::string_view text, Value& out) {
        bool zero = false;
        Value* slot = &out;
        dom::element next = root;
        open_.clear();
        for (;;) {
            switch (next.type()) {
            case dom::element_type::ARRAY: {
                dom::array items = next.get_array().value_unsafe();
                *slot = Value::array();
                if (std::size_t n = items.size(); n != 0) {
                    slot->get_ref<Value::array_t&>().reserve(n);
                    open_.push_back({slot, items.begin(), items.end(), {}, {}});
                }
                break;
            }
            case dom::element_type::OBJECT: {
                dom::object members = next.get_object().value_unsafe();
                *slot = Value::object();
                if (members.begin() != members.end()) {
                    open_.push_back({slot, {}, {}, members.begin(), members.end()});
                }
                break;
            }
            case dom::element_type::INT64: {
                std::int64_t v = next.get_int64().value_unsafe();
                if (v < 0) {
                    *slot = v;
                } else {
                    zero = zero || v == 0;
                    *slot = static_cast<std::uint64_t>(v);
                }
                break;
            }
            case dom::element_type::UINT64: *slot = next.get_uint64().value_unsafe(); break;
            case dom::element_type::DOUBLE: *slot = next.get_double().value_unsafe(); break;
            case dom::element_type::STRING: *slot = next.get_string().value_unsafe(); break;
            case dom::element_type::BOOL: *slot = next.get_bool().value_unsafe(); break;
            case dom::element_type::NULL_VALUE: *slot = nullptr; break;
            }
            if (!step(next, slot)) break;
        }
        // The builder is the thread's; what a deeply nested text made it hold goes.
        if (open_.capacity() > 256) open_ = {};
        return !(zero && may_hold_negative_zero(text));
    }

private:
    struct Open {
        Value* container;
        dom::array::iterator item, items_end;
        dom::object::iterator member, members_end;
    };

    // Closes what is finished, then points `next` and `slot` at the next item or
    // member; false when the document is done.
    bool step(dom::element& next, Value*& slot) {
        while (!open_.empty()) {
            Open& top = open_.back();
            if (top.container->is_array()) {
                if (top.item != top.items_end) {
                    next = *top.item;
                    ++top.item;
                    slot = &top.container->get_ref<Value::array_t&>().emplace_back();
                    return true;
                }
            } else if (top.member != top.members_end) {
                next = top.member.value();
                slot = &top.container->get_ref<Value::object_t&>()[std::string(top.member.key())];
                ++top.member;
                return true;
            }
            open_.pop_back();
        }
        return false;
    }

    std::vector<Open> open_;
};

bool read_with(dom::parser& parser, std::string_view text, Value& out) {
    dom::element root;
    if (parser.parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS) return false;
    thread_local TreeBuilder builder;
    return builder.build(root, text, out);
}

struct Parsers {
    dom::parser line;
    bool line_ready = line.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, parser_depth) == simdjson::SUCCESS;
    std::optional<dom::parser> large;
};

}  // namespace

bool reads() { return true; }

bool read(std::string_view text, Value& out) {
    thread_local Parsers parsers;
    if (text.size() <= line_capacity) {
        parsers.large.reset();
        return parsers.line_ready && read_with(parsers.line, text, out);
    }
    if (!parsers.large) {
        // The depth is set here, once; parsing grows the rest as the texts grow.
        if (parsers.large.emplace().allocate(text.size(), parser_depth) != simdjson::SUCCESS) {
            parsers.large.reset();
            return false;
        }
    }
    return read_with(*parsers.large, text, out);
}

bool valid_utf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

}  // namespace vornel::wire::fast_path
