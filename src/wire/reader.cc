#include "wire/reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "base/text.h"
#include "wire/fast_path.h"
#include "wire/utf8.h"

namespace vornel::wire {
namespace {

int hex4(std::string_view s, std::size_t at) {
    if (at + 4 > s.size()) return -1;
    int v = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const int d = text::hex_digit(s[i]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// True when none of the eight bytes is non-ASCII or a backslash.
bool plain_word(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    std::uint64_t backslash = w ^ (ones * '\\');
    return ((w | ((backslash - ones) & ~backslash)) & highs) == 0;
}

// The reader is strict, so anything that is not inside a string fails anyway; that lets
// this pass ignore where strings begin and end. It only has to skip the character after
// each backslash, so that an escaped backslash is not taken for the start of an escape.
// Returns false, touching nothing, when the text needs no repair: the common case.
bool repair_unicode(std::string_view in, std::string& out) {
    constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::size_t copied = 0, i = 0;
    bool repaired = false;
    auto replace = [&](std::size_t len, std::string_view with) {
        if (!repaired) out.reserve(in.size() + 16), repaired = true;
        out.append(in.substr(copied, i - copied)).append(with);
        i += len;
        copied = i;
    };
    while (i < in.size()) {
        if (i + 8 <= in.size() && plain_word(in.data() + i)) {
            i += 8;
            continue;
        }
        auto c = static_cast<unsigned char>(in[i]);
        if (c == '\\') {
            if (i + 1 < in.size() && in[i + 1] == 'u') {
                int cp = hex4(in, i + 2);
                if (cp >= 0xD800 && cp <= 0xDBFF && i + 12 <= in.size() && in[i + 6] == '\\' &&
                    in[i + 7] == 'u') {
                    int low = hex4(in, i + 8);
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        i += 12;
                        continue;
                    }
                }
                if (cp >= 0xD800 && cp <= 0xDFFF) {
                    // A lone surrogate; what follows it is read on its own.
                    replace(6, "\\ufffd");
                    continue;
                }
            }
            i += 2;
        } else if (c < 0x80) {
            ++i;
        } else if (int plain = plain_three_byte(in.data() + i, in.size() - i)) {
            i += static_cast<std::size_t>(plain);
        } else {
            char32_t cp;
            int len = text::decode_utf8(in.substr(i), cp);
            if (len == 0) {
                replace(1, replacement);
            } else {
                i += len;
            }
        }
    }
    if (repaired) out.append(in.substr(copied));
    return repaired;
}

// A number beyond the double range, which the library's parser refuses: its place among
// the text's numbers, in the order the parser reads them, and its text.
struct Overflow {
    std::size_t ordinal;
    std::string number;
};

// The length of the number that starts at `at`, by JSON's grammar, as the library's lexer
// reads it; 0 where no number starts or it breaks the grammar, which fails the text anyway.
std::size_t number_length(std::string_view s, std::size_t at) {
    auto digit = [&](std::size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
    std::size_t i = at;
    if (i < s.size() && s[i] == '-') ++i;
    if (!digit(i)) return 0;
    if (s[i++] != '0') {
        while (digit(i)) ++i;
    }
    if (i < s.size() && s[i] == '.') {
        if (!digit(++i)) return 0;
        while (digit(i)) ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digit(i)) return 0;
        while (digit(i)) ++i;
    }
    return i - at;
}

// Whether a number by JSON's grammar is too large for a double. One too small for
// anything but zero is read as zero, as the library reads it.
bool beyond_double_range(std::string_view number) {
    double v;
    if (std::from_chars(number.data(), number.data() + number.size(), v).ec != std::errc::result_out_of_range) {
        return false;
    }
    // Out of range either way: too large when its first significant digit stands at a
    // power of ten from 0 up.
    std::size_t i = number[0] == '-' ? 1 : 0;
    long long lead = -1;
    if (number[i] != '0') {
        while (i < number.size() && number[i] >= '0' && number[i] <= '9') ++i, ++lead;
    } else if (++i < number.size() && number[i] == '.') {
        while (++i < number.size() && number[i] == '0') --lead;
    }
    const std::size_t e = number.find_first_of("eE");
    if (e == number.npos) return lead >= 0;
    long long exponent = 0;
    const bool negative = number[e + 1] == '-';
    for (std::size_t d = number[e + 1] == '-' || number[e + 1] == '+' ? e + 2 : e + 1; d < number.size(); ++d) {
        exponent = std::min(exponent * 10 + (number[d] - '0'), 1000000000LL);
    }
    return lead + (negative ? -exponent : exponent) >= 0;
}

// Finds the numbers of `text` beyond the double range and writes each one over with "0"
// and spaces, so that the library reads the text through and the offsets in its words
// for a later failure stay. Only a number outside the strings counts.
std::vector<Overflow> mask_overflows(std::string& text) {
    std::vector<Overflow> found;
    std::size_t ordinal = 0;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\') ++i;
            }
            ++i;
        } else if (const std::size_t length = number_length(text, i); length != 0) {
            const std::string_view number(text.data() + i, length);
            if (beyond_double_range(number)) {
                found.push_back({ordinal, std::string(number)});
                text.replace(i, length, std::string(length, ' ')).at(i) = '0';
            }
            ++ordinal;
            i += length;
        } else {
            ++i;
        }
    }
    return found;
}

// The tree holds the two numbers its own types cannot as a binary value, a type that JSON
// text never yields, with the number's text: the integer -0, which a record reads as 0 and
// a free-form value holds as -0.0, and a number beyond the double range, which only a
// member nothing reads may hold. The subtype of the latter is its place among the
// text's numbers, so that the first of several is named.
constexpr std::string_view negative_zero = "-0";

Value marker(std::string_view number, std::size_t ordinal) {
    return Value::binary(std::vector<std::uint8_t>(number.begin(), number.end()), ordinal);
}

std::string_view marker_number(const Value& v) {
    const auto& bytes = v.get_binary();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Builds the tree from the parser's events, as nlohmann's own DOM builder does, and
// stops at the nesting limit.
class TreeBuilder {
public:
    // `overflows` in the order of their places among the text's numbers.
    explicit TreeBuilder(Value& root, std::span<const Overflow> overflows = {}) : root_(root), overflows_(overflows) {
        stack_.reserve(16);
    }

    bool null() { return put(Value(nullptr)); }
    bool boolean(bool v) { return put(Value(v)); }
    bool number_integer(std::int64_t v) {
        if (held_as_text()) return true;
        // Only "-0" is read as a signed zero.
        return put(v == 0 ? marker(negative_zero, 0) : Value(v));
    }
    bool number_unsigned(std::uint64_t v) { return held_as_text() || put(Value(v)); }
    bool number_float(double v, const std::string&) { return held_as_text() || put(Value(v)); }
    bool string(std::string& v) { return put(Value(std::move(v))); }
    bool binary(Value::binary_t&) { return false; }

    bool start_object(std::size_t) { return open(Value::value_t::object); }
    bool start_array(std::size_t) { return open(Value::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& name) {
        // A repeated name keeps the later value.
        slot_ = &stack_.back()->get_ref<Value::object_t&>()[std::move(name)];
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        overflowed_ = e.id == number_overflow;
        std::string_view what = e.what();
        // Drop the library's "[json.exception.parse_error.101] " tag.
        if (auto end = what.find("] "); !what.empty() && what[0] == '[' && end != what.npos) {
            what.remove_prefix(end + 2);
        }
        error_ = what;
        return false;
    }

    std::string error() const { return error_.empty() ? "invalid JSON" : error_; }
    // Whether the parser stopped at a number beyond the double range.
    bool overflowed() const { return overflowed_; }

private:
    static constexpr int number_overflow = 406;  // the library's id for that failure

    // Puts the next number in as its text where it is one of `overflows_`.
    bool held_as_text() {
        const std::size_t ordinal = numbers_++;
        if (next_overflow_ == overflows_.size() || overflows_[next_overflow_].ordinal != ordinal) return false;
        place(marker(overflows_[next_overflow_].number, ordinal));
        ++next_overflow_;
        return true;
    }

    Value* place(Value&& v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Value& top = *stack_.back();
        if (top.is_array()) {
            auto& items = top.get_ref<Value::array_t&>();
            items.push_back(std::move(v));
            return &items.back();
        }
        *slot_ = std::move(v);
        return slot_;
    }
    bool put(Value&& v) {
        place(std::move(v));
        return true;
    }
    bool open(Value::value_t type) {
        if (stack_.size() >= static_cast<std::size_t>(max_depth)) {
            error_ = "exceeded max depth of " + std::to_string(max_depth);
            return false;
        }
        stack_.push_back(place(Value(type)));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    Value& root_;
    std::span<const Overflow> overflows_;
    std::size_t numbers_ = 0, next_overflow_ = 0;
    std::vector<Value*> stack_;
    Value* slot_ = nullptr;
    std::string error_;
    bool overflowed_ = false;
};

bool is_bom(std::string_view s) { return s.substr(0, 3) == "\xEF\xBB\xBF"; }

// The reference reader: the tree of `text` into `root`, or its words for why the text is
// not JSON the worker reads.
Status read_tree(std::string_view text, Value& root) {
    if (is_bom(text)) return Error{"invalid byte-order mark at the start of JSON text"};
    // The library's lexer takes a NUL byte for the end of the text and would accept
    // "1\0junk". JSON text never holds one, not even inside a string, where it must be
    // escaped.
    if (std::size_t nul = text.find('\0'); nul != text.npos) {
        return Error{"invalid character NUL at offset " + std::to_string(nul)};
    }
    std::string repaired;
    if (repair_unicode(text, repaired)) text = repaired;
    TreeBuilder builder(root);
    if (Value::sax_parse(text.data(), text.data() + text.size(), &builder)) return {};
    if (!builder.overflowed()) return Error{builder.error()};
    // Valid JSON all the same: read it again with each such number held as its text.
    std::string masked(text);
    const std::vector<Overflow> overflows = mask_overflows(masked);
    TreeBuilder again(root, overflows);
    if (Value::sax_parse(masked.data(), masked.data() + masked.size(), &again)) return {};
    return Error{again.error()};
}

// The first number beyond the double range in a tree, in the text's order; nullptr when
// it holds none. With `mend`, each integer -0 becomes -0.0 on the way, as a free-form
// value holds it.
const Value* find_overflow(Value& tree, bool mend) {
    const Value* first = nullptr;
    std::vector<Value*> open{&tree};
    while (!open.empty()) {
        Value& v = *open.back();
        open.pop_back();
        if (v.is_structured()) {
            for (Value& item : v) open.push_back(&item);
        } else if (v.is_binary()) {
            if (marker_number(v) == negative_zero) {
                if (mend) v = -0.0;
            } else if (!first || v.get_binary().subtype() < first->get_binary().subtype()) {
                first = &v;
            }
        }
    }
    return first;
}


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

// --- the fast reader's tape (fast_path.h) -----------------------------------------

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
        node.kind_ = marker_number(tree) == negative_zero ? Kind::signed_integer : Kind::out_of_range;
        break;
    default: node.kind_ = Kind::null; break;
    }
    return node;
}

std::string beyond_range(std::string_view number) {
    return "number overflow parsing '" + std::string(number) + "'";
}

std::string_view Node::number_text() const { return marker_number(*tree_); }

std::string_view Node::number_beyond_range() const {
    if (!tree_) return {};
    const Value* found = find_overflow(*tree_, false);
    return found ? marker_number(*found) : std::string_view();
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
        if (const Value* overflow = find_overflow(*tree_, true)) return Error{beyond_range(marker_number(*overflow))};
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
    if (!is_bom(text) && !may_hold_negative_zero(text)) {
        fast_path::Tape tape;
        if (parser_->read(text, tape)) return fast_root(tape);
        std::string repaired;
        if (repair_unicode(text, repaired) && !may_hold_negative_zero(repaired) && parser_->read(repaired, tape)) {
            return fast_root(tape);
        }
    }
    return read_reference(text);
}

Result<Node> Reader::read_reference(std::string_view text) {
    if (Status read = read_tree(text, tree_); !read) {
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

Result<Value> parse_reference(std::string_view text) {
    Value root;
    if (Status read = read_tree(text, root); !read) return read.error();
    return Node::of(root).take();
}

}  // namespace vornel::wire
