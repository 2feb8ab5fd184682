#include "wire/reader.h"

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "base/text.h"
#include "wire/fast_reader.h"
#include "wire/reference_reader.h"
#include "wire/unicode.h"

namespace vornel::wire {
namespace {

// Whether an integer zero in `text` could have been written "-0": the reference reader
// takes that as a signed integer and "0" as an unsigned one, and the fast reader tells
// them apart by neither. A "-0" in a string ("2026-03-04") usually has a digit after it.
bool may_hold_negative_zero(std::string_view text) {
    for (std::size_t at = text.find("-0"); at != text.npos; at = text.find("-0", at + 2)) {
        char next = at + 2 < text.size() ? text[at + 2] : ' ';
        if (next != '.' && next != 'e' && next != 'E' && (next < '0' || next > '9')) return true;
    }
    return false;
}

// --- the fast reader's tape (fast_reader.h) -----------------------------------------

constexpr std::uint64_t payload_mask = 0x00FFFFFFFFFFFFFFull;
constexpr std::uint32_t saturated_count = 0xFFFFFF;

char type_at(const std::uint64_t* tape, std::size_t at) { return static_cast<char>(tape[at] >> 56); }

// Where the value after the one at `at` starts: past a number's second word, or past
// the end of an array or object.
std::size_t after_value(const std::uint64_t* tape, std::size_t at) {
    switch (type_at(tape, at)) {
    case '[':
    case '{': return static_cast<std::uint32_t>(tape[at]);
    case 'l':
    case 'u':
    case 'd': return at + 2;
    default: return at + 1;
    }
}

// Where the items or members of the array or object at `at` end: its closing word.
std::size_t inner_end(const std::uint64_t* tape, std::size_t at) {
    return static_cast<std::uint32_t>(tape[at]) - 1;
}

std::string_view string_at(const std::uint64_t* tape, const std::uint8_t* strings, std::size_t at) {
    const std::uint8_t* p = strings + (tape[at] & payload_mask);
    std::uint32_t length;
    std::memcpy(&length, p, sizeof length);
    return {reinterpret_cast<const char*>(p + sizeof length), length};
}

template <class T>
T number_at(const std::uint64_t* tape, std::size_t at) {
    T v;
    std::memcpy(&v, &tape[at + 1], sizeof v);
    return v;
}

// Builds the tree of the value at `at`, in document order and without recursion
// (values nest up to `max_depth`). A repeated member name keeps the later value, as in
// the reference reader.
Value build_tree(const std::uint64_t* tape, const std::uint8_t* strings, std::size_t at) {
    struct Open {
        Value* container;
        std::size_t next, end;
    };
    std::vector<Open> open;
    Value root;
    Value* slot = &root;
    for (;;) {
        switch (type_at(tape, at)) {
        case '[': {
            *slot = Value::array();
            const std::size_t end = inner_end(tape, at);
            if (at + 1 != end) {
                const auto count = static_cast<std::uint32_t>(tape[at] >> 32) & saturated_count;
                slot->get_ref<Value::array_t&>().reserve(count);
                open.push_back({slot, at + 1, end});
            }
            break;
        }
        case '{': {
            *slot = Value::object();
            const std::size_t end = inner_end(tape, at);
            if (at + 1 != end) open.push_back({slot, at + 1, end});
            break;
        }
        case 'l': {
            const auto v = number_at<std::int64_t>(tape, at);
            if (v < 0) *slot = v;
            else *slot = static_cast<std::uint64_t>(v);
            break;
        }
        case 'u': *slot = number_at<std::uint64_t>(tape, at); break;
        case 'd': *slot = number_at<double>(tape, at); break;
        case '"': *slot = std::string(string_at(tape, strings, at)); break;
        case 't': *slot = true; break;
        case 'f': *slot = false; break;
        default: *slot = nullptr; break;
        }
        // Close what is finished, then step to the next item or member.
        for (;;) {
            if (open.empty()) return root;
            Open& top = open.back();
            if (top.next == top.end) {
                open.pop_back();
                continue;
            }
            if (top.container->is_array()) {
                at = top.next;
                slot = &top.container->get_ref<Value::array_t&>().emplace_back();
            } else {
                slot = &top.container->get_ref<Value::object_t&>()[std::string(string_at(tape, strings, top.next))];
                at = top.next + 1;
            }
            top.next = after_value(tape, at);
            break;
        }
    }
}

// A quick no for most names before the full comparison: the first characters differ,
// both ASCII.
bool may_fold_equal(std::string_view key, std::string_view name) {
    if (!key.empty() && !name.empty()) {
        auto k = static_cast<unsigned char>(key[0]), n = static_cast<unsigned char>(name[0]);
        auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
        if (k < 0x80 && n < 0x80 && lower(k) != lower(n)) return false;
    }
    return text::equal_fold(key, name);
}

}  // namespace

// --- Node --------------------------------------------------------------------------

Node Node::of(Value& tree) {
    Node node;
    node.tree_ = &tree;
    switch (tree.type()) {
    case Value::value_t::boolean: node.kind_ = Kind::boolean; break;
    case Value::value_t::number_integer: node.kind_ = Kind::signed_integer; break;
    case Value::value_t::number_unsigned: node.kind_ = Kind::unsigned_integer; break;
    case Value::value_t::number_float: node.kind_ = Kind::floating; break;
    case Value::value_t::string: node.kind_ = Kind::string; break;
    case Value::value_t::array: node.kind_ = Kind::array; break;
    case Value::value_t::object: node.kind_ = Kind::object; break;
    case Value::value_t::binary:
        node.kind_ = reference::marker_number(tree) == reference::negative_zero ? Kind::signed_integer : Kind::out_of_range;
        break;
    default: node.kind_ = Kind::null; break;
    }
    return node;
}

std::string beyond_range(std::string_view number) {
    return "number overflow parsing '" + std::string(number) + "'";
}

std::string_view Node::number_text() const { return reference::marker_number(*tree_); }

std::string_view Node::number_beyond_range() const {
    if (!tree_) return {};
    const Value* found = reference::find_overflow(*tree_, false);
    return found ? reference::marker_number(*found) : std::string_view();
}

const char* Node::type_name() const {
    switch (kind_) {
    case Kind::absent:
    case Kind::null: return "null";
    case Kind::boolean: return "boolean";
    case Kind::signed_integer:
    case Kind::unsigned_integer:
    case Kind::floating:
    case Kind::out_of_range: return "number";
    case Kind::string: return "string";
    case Kind::array: return "array";
    case Kind::object: return "object";
    }
    return "null";
}

bool Node::boolean() const { return tree_ ? tree_->get<bool>() : type_at(tape_, at_) == 't'; }

std::int64_t Node::signed_integer() const {
    if (!tree_) return number_at<std::int64_t>(tape_, at_);
    return tree_->is_binary() ? 0 : tree_->get<std::int64_t>();
}

std::uint64_t Node::unsigned_integer() const {
    return tree_ ? tree_->get<std::uint64_t>() : number_at<std::uint64_t>(tape_, at_);
}

double Node::number() const {
    switch (kind_) {
    case Kind::signed_integer: return static_cast<double>(signed_integer());
    case Kind::unsigned_integer: return static_cast<double>(unsigned_integer());
    case Kind::out_of_range: return number_text()[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    default: return tree_ ? tree_->get<double>() : number_at<double>(tape_, at_);
    }
}

std::string_view Node::string() const {
    return tree_ ? std::string_view(tree_->get_ref<const std::string&>()) : string_at(tape_, strings_, at_);
}

void Node::take_string(std::string& out) const {
    if (tree_) out = std::move(tree_->get_ref<std::string&>());
    else out.assign(string_at(tape_, strings_, at_));
}

Node Node::member(std::string_view name) const {
    if (tree_) {
        Value* found = find_member(*tree_, name);
        return found ? of(*found) : Node();
    }
    // By the tree's rules: a name given twice is its later value; among names that
    // match only without regard to case, the first in byte order, as the tree keeps them.
    std::size_t exact = 0, folded = 0;
    std::string_view folded_name;
    const std::size_t end = inner_end(tape_, at_);
    for (std::size_t at = at_ + 1; at < end; at = after_value(tape_, at + 1)) {
        const std::string_view key = string_at(tape_, strings_, at);
        if (key.size() == name.size() && (key.empty() || key[0] == name[0]) && key == name) {
            exact = at + 1;
        } else if (exact == 0 && may_fold_equal(key, name) && (folded == 0 || key <= folded_name)) {
            folded = at + 1;
            folded_name = key;
        }
    }
    if (exact != 0) return on_tape(tape_, strings_, exact);
    if (folded != 0) return on_tape(tape_, strings_, folded);
    return Node();
}

Node::Members::Members(const Node& object) : object_(object) {
    if (object.tree_) {
        count_ = indexed + 1;
        return;
    }
    const std::size_t end = inner_end(object.tape_, object.at_);
    for (std::size_t at = object.at_ + 1; at < end; at = after_value(object.tape_, at + 1)) {
        if (count_ == indexed) {
            ++count_;
            return;
        }
        const std::string_view name = string_at(object.tape_, object.strings_, at);
        members_[count_++] = {name.data(), static_cast<std::uint32_t>(name.size()), static_cast<std::uint32_t>(at + 1)};
    }
}

Node Node::Members::find(std::string_view name) const {
    if (count_ > indexed) return object_.member(name);
    // From the last member back: the first exact match is the later of a name given twice.
    for (std::size_t i = count_; i-- > 0;) {
        const Member& m = members_[i];
        // The first byte first: most names differ there.
        if (m.length == name.size() &&
            (m.length == 0 || (m.name[0] == name[0] && std::memcmp(m.name, name.data(), m.length) == 0))) {
            return on_tape(object_.tape_, object_.strings_, m.value);
        }
    }
    // Among names that match only without regard to case, the first in byte order, and
    // of a name given twice, the later.
    const Member* best = nullptr;
    for (std::size_t i = count_; i-- > 0;) {
        const Member& m = members_[i];
        const std::string_view key(m.name, m.length);
        if (may_fold_equal(key, name) && (best == nullptr || key < std::string_view(best->name, best->length))) {
            best = &m;
        }
    }
    return best ? on_tape(object_.tape_, object_.strings_, best->value) : Node();
}

std::size_t Node::size() const {
    if (tree_) return tree_->size();
    const auto count = static_cast<std::uint32_t>(tape_[at_] >> 32) & saturated_count;
    if (count < saturated_count) return count;
    std::size_t n = 0;
    for (const Node item : items()) {
        (void)item;
        ++n;
    }
    return n;
}

Result<Value> Node::take() const {
    if (tree_) {
        if (const Value* overflow = reference::find_overflow(*tree_, true)) return Error{beyond_range(reference::marker_number(*overflow))};
        return std::move(*tree_);
    }
    if (kind_ == Kind::absent) return Value();
    return build_tree(tape_, strings_, at_);
}

Node::Items::Items(const Node& array) : array_(array) {
    if (array.tree_) {
        end_ = array.tree_->size();
    } else {
        first_ = array.at_ + 1;
        end_ = inner_end(array.tape_, array.at_);
    }
}

Node Node::Items::item(std::size_t at) const {
    if (array_.tree_) return of(array_.tree_->get_ref<Value::array_t&>()[at]);
    return on_tape(array_.tape_, array_.strings_, at);
}

std::size_t Node::Items::after(std::size_t at) const {
    return array_.tree_ ? at + 1 : after_value(array_.tape_, at);
}

Node Node::on_tape(const std::uint64_t* tape, const std::uint8_t* strings, std::size_t at) {
    Node node;
    node.tape_ = tape;
    node.strings_ = strings;
    node.at_ = static_cast<std::uint32_t>(at);
    switch (type_at(tape, at)) {
    case 't':
    case 'f': node.kind_ = Kind::boolean; break;
    case 'l': node.kind_ = number_at<std::int64_t>(tape, at) < 0 ? Kind::signed_integer : Kind::unsigned_integer; break;
    case 'u': node.kind_ = Kind::unsigned_integer; break;
    case 'd': node.kind_ = Kind::floating; break;
    case '"': node.kind_ = Kind::string; break;
    case '[': node.kind_ = Kind::array; break;
    case '{': node.kind_ = Kind::object; break;
    default: node.kind_ = Kind::null; break;
    }
    return node;
}

// --- reading -----------------------------------------------------------------------

Reader::Reader() : parser_(std::make_unique<fast_path::Parser>()) {}
Reader::~Reader() = default;

Result<Node> Reader::read(std::string_view text) {
    // The fast reader takes a byte-order mark and "-0" otherwise than the reference
    // reader does; broken Unicode is repaired the reference reader's way, and the
    // repaired text, now valid, is read fast like any other.
    if (!reference::has_bom(text) && !may_hold_negative_zero(text)) {
        fast_path::Tape tape;
        if (parser_->read(text, tape)) return fast_root(tape);
        std::string repaired;
        if (repair_unicode(text, repaired) && !may_hold_negative_zero(repaired) && parser_->read(repaired, tape)) {
            return fast_root(tape);
        }
    }
    return read_tree(text);
}

Result<Node> Reader::read_tree(std::string_view text) {
    if (Status read = reference::read_tree(text, tree_); !read) {
        tree_ = nullptr;
        return read.error();
    }
    return Node::of(tree_);
}

Node Reader::fast_root(const fast_path::Tape& tape) {
    // The tree of a text read before goes now rather than at the next text that needs one.
    if (!tree_.is_null()) tree_ = nullptr;
    return Node::on_tape(tape.words, tape.strings, 1);
}

Reader& Reader::for_thread() {
    thread_local Reader reader;
    return reader;
}

Result<Value> parse(std::string_view text) {
    auto root = Reader::for_thread().read(text);
    if (!root) return root.error();
    return root->take();
}

}  // namespace vornel::wire
