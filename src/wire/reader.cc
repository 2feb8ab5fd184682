#include "wire/reader.h"

#include <cmath>
#include <cstring>
#include <type_traits>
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

// --- the fast reader's handles (reader.h) -----------------------------------------

namespace dom = simdjson::dom;

template <class T>
fast_path::Handle held(const T& handle) {
    static_assert(sizeof(T) == sizeof(fast_path::Handle) && alignof(T) <= alignof(fast_path::Handle) &&
                  std::is_trivially_copyable_v<T>);
    fast_path::Handle h;
    std::memcpy(h.bytes, &handle, sizeof handle);
    return h;
}

template <class T>
T unheld(const fast_path::Handle& h) {
    T handle;
    std::memcpy(&handle, h.bytes, sizeof handle);
    return handle;
}

dom::element element_of(const fast_path::Handle& h) { return unheld<dom::element>(h); }

// The members or items of an element that the fast reader's kind says is an object or
// an array: the calls cannot fail.
dom::object object_of(const fast_path::Handle& h) { return element_of(h).get_object().value_unsafe(); }
dom::array array_of(const fast_path::Handle& h) { return element_of(h).get_array().value_unsafe(); }

// Builds the tree of `root`, in document order and without recursion (values nest up
// to `max_depth`). A repeated member name keeps the later value, as in the reference
// reader.
Value build_tree(dom::element root) {
    struct Open {
        Value* container;
        dom::array::iterator item, items_end;       // of an array, or
        dom::object::iterator member, members_end;  // of an object
    };
    std::vector<Open> open;
    Value tree;
    Value* slot = &tree;
    dom::element e = root;
    for (;;) {
        switch (e.type()) {
        case dom::element_type::ARRAY: {
            *slot = Value::array();
            const dom::array items = e.get_array().value_unsafe();
            if (items.begin() != items.end()) {
                slot->get_ref<Value::array_t&>().reserve(items.size());
                open.push_back({slot, items.begin(), items.end(), {}, {}});
            }
            break;
        }
        case dom::element_type::OBJECT: {
            *slot = Value::object();
            const dom::object members = e.get_object().value_unsafe();
            if (members.begin() != members.end()) open.push_back({slot, {}, {}, members.begin(), members.end()});
            break;
        }
        case dom::element_type::INT64: {
            const std::int64_t v = e.get_int64().value_unsafe();
            if (v < 0) *slot = v;
            else *slot = static_cast<std::uint64_t>(v);
            break;
        }
        case dom::element_type::UINT64: *slot = e.get_uint64().value_unsafe(); break;
        case dom::element_type::DOUBLE: *slot = e.get_double().value_unsafe(); break;
        case dom::element_type::STRING: *slot = std::string(e.get_string().value_unsafe()); break;
        case dom::element_type::BOOL: *slot = e.get_bool().value_unsafe(); break;
        case dom::element_type::NULL_VALUE: *slot = nullptr; break;
        }
        // Close what is finished, then step to the next item or member.
        for (;;) {
            if (open.empty()) return tree;
            Open& top = open.back();
            if (top.container->is_array()) {
                if (top.item == top.items_end) {
                    open.pop_back();
                    continue;
                }
                e = *top.item;
                ++top.item;
                slot = &top.container->get_ref<Value::array_t&>().emplace_back();
            } else {
                if (top.member == top.members_end) {
                    open.pop_back();
                    continue;
                }
                e = top.member.value();
                slot = &top.container->get_ref<Value::object_t&>()[std::string(top.member.key())];
                ++top.member;
            }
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

std::string_view Node::tree_beyond_range() const {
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


std::int64_t Node::signed_integer() const {
    if (!tree_) return fast_.signed_integer;
    return tree_->is_binary() ? 0 : tree_->get<std::int64_t>();
}


double Node::number() const {
    switch (kind_) {
    case Kind::signed_integer: return static_cast<double>(signed_integer());
    case Kind::unsigned_integer: return static_cast<double>(unsigned_integer());
    case Kind::out_of_range: return number_text()[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    default: return tree_ ? tree_->get<double>() : fast_.number;
    }
}



Node Node::member(std::string_view name) const {
    if (tree_) {
        Value* found = find_member(*tree_, name);
        return found ? of(*found) : Node();
    }
    // By the tree's rules: a name given twice is its later value; among names that
    // match only without regard to case, the first in byte order, as the tree keeps them.
    const dom::object members = object_of(fast_.element);
    dom::object::iterator exact = members.end(), folded = members.end();
    std::string_view folded_name;
    for (auto it = members.begin(); it != members.end(); ++it) {
        const std::string_view key = it.key();
        if (key.size() == name.size() && (key.empty() || key[0] == name[0]) && key == name) {
            exact = it;
        } else if (exact == members.end() && may_fold_equal(key, name) &&
                   (folded == members.end() || key <= folded_name)) {
            folded = it;
            folded_name = key;
        }
    }
    if (exact != members.end()) return fast(held(exact.value()));
    if (folded != members.end()) return fast(held(folded.value()));
    return Node();
}

Node::Members::Members(const Node& object) : object_(object) {
    if (object.tree_) {
        count_ = indexed + 1;
        return;
    }
    const dom::object members = object_of(object.fast_.element);
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (count_ == indexed) {
            ++count_;
            return;
        }
        members_[count_++] = {it.key_c_str(), it.key_length(), held(it.value())};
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
            return fast(m.value);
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
    return best ? fast(best->value) : Node();
}

void Node::children_into(std::vector<Child>& out) const {
    if (tree_) {
        if (kind_ == Kind::array) {
            for (Value& item : tree_->get_ref<Value::array_t&>()) out.emplace_back(std::string_view(), of(item));
        } else {
            for (auto& [name, member] : tree_->get_ref<Value::object_t&>()) out.emplace_back(name, of(member));
        }
        return;
    }
    if (kind_ == Kind::array) {
        for (const dom::element item : array_of(fast_.element)) out.emplace_back(std::string_view(), fast(held(item)));
    } else {
        const dom::object members = object_of(fast_.element);
        for (auto it = members.begin(); it != members.end(); ++it) out.emplace_back(it.key(), fast(held(it.value())));
    }
}

std::size_t Node::size() const { return tree_ ? tree_->size() : array_of(fast_.element).size(); }

Result<Value> Node::move_out() const {
    if (tree_) {
        if (const Value* overflow = reference::find_overflow(*tree_, true)) return Error{beyond_range(reference::marker_number(*overflow))};
        return std::move(*tree_);
    }
    switch (kind_) {
    case Kind::boolean: return Value(fast_.boolean);
    case Kind::signed_integer: return Value(fast_.signed_integer);
    case Kind::unsigned_integer: return Value(fast_.unsigned_integer);
    case Kind::floating: return Value(fast_.number);
    case Kind::string: return Value(std::string(string()));
    case Kind::array:
    case Kind::object: return build_tree(element_of(fast_.element));
    default: return Value();
    }
}

Node::Items::Iterator Node::Items::begin() const {
    Iterator it(this, 0);
    if (!array_.tree_) it.next_ = held(array_of(array_.fast_.element).begin());
    return it;
}

Node::Items::Iterator Node::Items::end() const {
    Iterator it(this, array_.tree_ ? array_.tree_->size() : 0);
    if (!array_.tree_) it.next_ = held(array_of(array_.fast_.element).end());
    return it;
}

Node Node::Items::Iterator::operator*() const {
    if (items_->array_.tree_) return of(items_->array_.tree_->get_ref<Value::array_t&>()[at_]);
    return fast(held(*unheld<dom::array::iterator>(next_)));
}

Node::Items::Iterator& Node::Items::Iterator::operator++() {
    if (items_->array_.tree_) ++at_;
    else next_ = held(++unheld<dom::array::iterator>(next_));
    return *this;
}

bool Node::Items::Iterator::operator==(const Iterator& other) const {
    if (items_->array_.tree_) return at_ == other.at_;
    return unheld<dom::array::iterator>(next_) == unheld<dom::array::iterator>(other.next_);
}

Node Node::fast(const fast_path::Handle& element) {
    Node node;
    const dom::element e = element_of(element);
    switch (e.type()) {
    case dom::element_type::BOOL:
        node.kind_ = Kind::boolean;
        node.fast_.boolean = e.get_bool().value_unsafe();
        break;
    case dom::element_type::INT64: {
        const std::int64_t v = e.get_int64().value_unsafe();
        if (v < 0) {
            node.kind_ = Kind::signed_integer;
            node.fast_.signed_integer = v;
        } else {
            node.kind_ = Kind::unsigned_integer;
            node.fast_.unsigned_integer = static_cast<std::uint64_t>(v);
        }
        break;
    }
    case dom::element_type::UINT64:
        node.kind_ = Kind::unsigned_integer;
        node.fast_.unsigned_integer = e.get_uint64().value_unsafe();
        break;
    case dom::element_type::DOUBLE:
        node.kind_ = Kind::floating;
        node.fast_.number = e.get_double().value_unsafe();
        break;
    case dom::element_type::STRING: {
        node.kind_ = Kind::string;
        const std::string_view text = e.get_string().value_unsafe();
        node.fast_.text = {text.data(), text.size()};
        break;
    }
    case dom::element_type::ARRAY:
    case dom::element_type::OBJECT:
        node.kind_ = e.type() == dom::element_type::ARRAY ? Kind::array : Kind::object;
        node.fast_.element = element;
        break;
    case dom::element_type::NULL_VALUE: node.kind_ = Kind::null; break;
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
        dom::element root;
        if (parser_->read(text, root)) return fast_root(held(root));
        // The reference reader is given the repaired text rather than repairing it again.
        std::string repaired;
        const bool changed = repair_unicode(text, repaired);
        if (changed && !may_hold_negative_zero(repaired) && parser_->read(repaired, root)) return fast_root(held(root));
        return read_tree(text, changed ? std::string_view(repaired) : text);
    }
    return read_tree(text, std::nullopt);
}

Result<Node> Reader::read_tree(std::string_view text, std::optional<std::string_view> repaired) {
    if (Status read = reference::read_tree(text, tree_, repaired); !read) {
        tree_ = nullptr;
        return read.error();
    }
    return Node::of(tree_);
}

Node Reader::fast_root(const fast_path::Handle& root) {
    // The tree of a text read before goes now rather than at the next text that needs one.
    if (!tree_.is_null()) tree_ = nullptr;
    return Node::fast(root);
}

Result<Value> parse(Reader& reader, std::string_view text) {
    auto root = reader.read(text);
    if (!root) return root.error();
    return root->move_out();
}

Result<Value> parse(std::string_view text) {
    Reader reader;
    return parse(reader, text);
}

}  // namespace vornel::wire
