// The JSON reader: how the worker reads JSON text, into records (mapper.h) or a tree.
//   - strict: exactly one value, white space around it, nothing else; no byte-order mark;
//   - lenient Unicode: an invalid UTF-8 byte inside a string, and an escaped lone UTF-16
//     surrogate such as "\ud800", each read as U+FFFD instead of failing the text;
//   - numbers: integers that fit a signed or unsigned 64-bit integer are kept exactly;
//     any other number is a double. One beyond the double range fails only where a
//     double must hold it: a record's number or a free-form value;
//   - nesting deeper than `max_depth` levels fails, so that no input can exhaust the stack;
//   - a member name given twice keeps the later value.
// A Reader reads one text at a time and hands out its values as Nodes that a record
// decoder reads straight from what the fast reader (fast_reader.h, simdjson) built, with
// no tree in between. Only a text the fast reader leaves to the reference reader
// (reference_reader.h: broken Unicode, "-0", numbers beyond 64 bits, a failure) is read
// into a tree, and its Nodes are that tree's values; either way a Node answers the same.
// It does not decode records itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "wire/value.h"

namespace vornel::wire {

namespace fast_path {
class Parser;

// One of simdjson's handles on what it built (an element, or an array's iterator), held
// as its bytes so that this header does without simdjson's; reader.cc reads them only
// through simdjson's own interface.
struct Handle {
    alignas(8) unsigned char bytes[16];
};
}  // namespace fast_path

// One value of the text a Reader read last, or a member that is not there. Valid until
// that Reader reads again or goes; a Node of a tree also moves its strings and
// free-form values out of the tree when they are decoded.
class Node {
public:
    // The JSON types as the reference reader tells them apart.
    enum class Kind : std::uint8_t {
        absent,  // a member that is not there
        null,
        boolean,
        signed_integer,    // a negative integer, or "-0"
        unsigned_integer,  // an integer from 0 up
        floating,
        out_of_range,  // a number beyond the double range, kept as its text
        string,
        array,
        object,
    };

    Node() = default;
    // A value of a tree, such as the reference reader's.
    static Node of(Value& tree);

    Kind kind() const { return kind_; }
    bool absent() const { return kind_ == Kind::absent; }
    bool is_null() const { return kind_ == Kind::null; }
    bool is_number() const {
        return kind_ == Kind::signed_integer || kind_ == Kind::unsigned_integer || kind_ == Kind::floating ||
               kind_ == Kind::out_of_range;
    }
    // "string", "number", "object", ...: the reference reader's name of the type.
    const char* type_name() const;

    // Each for its kind alone.
    bool boolean() const { return tree_ ? tree_->get<bool>() : fast_.boolean; }
    std::int64_t signed_integer() const;
    std::uint64_t unsigned_integer() const {
        return tree_ ? tree_->get<std::uint64_t>() : fast_.unsigned_integer;
    }
    double number() const;  // any number, as a double; one out of range as an infinity
    std::string_view number_text() const;  // of a number out of range, as written
    std::string_view string() const {
        return tree_ ? std::string_view(tree_->get_ref<const std::string&>()) : std::string_view(fast_.text.data, fast_.text.size);
    }
    // The string moved into `out`, out of a tree; copied from the fast reader's text.
    void move_string_out(std::string& out) const {
        if (tree_) out = std::move(tree_->get_ref<std::string&>());
        else out.assign(fast_.text.data, fast_.text.size);
    }

    // An object's member by its exact name, else by a case-insensitive match (value.h's
    // find_member); absent when there is neither. A name given twice is its later value.
    Node member(std::string_view name) const;

    // The same for several names, the object looked through once.
    class Members;

    // An array's items, in order.
    class Items;
    Items items() const;
    std::size_t size() const;  // of an array

    // An array's items (each with an empty name) or an object's members, appended to
    // `out`: the fast reader's in the text's order, every one of a name given twice
    // included; a tree's object in byte order of its names, one per name. For a writer
    // that walks a value without recursion and keeps its own stack.
    using Child = std::pair<std::string_view, Node>;
    void children_into(std::vector<Child>& out) const;

    // The first number beyond the double range anywhere in the value, in the text's
    // order, as written; empty when there is none. A free-form value cannot hold one.
    std::string_view number_beyond_range() const { return tree_ ? tree_beyond_range() : std::string_view(); }

    // The value as a tree of its own: moved out of the tree it is a value of, which is
    // left holding null there, or built from the fast reader's text; an integer -0
    // becomes -0.0. Fails on a number beyond the double range (`beyond_range`).
    Result<Value> move_out() const;

    // Whether it is a value of a tree, whose strings and free-form values decoding moves
    // out, rather than of the fast reader's text.
    bool in_tree() const { return tree_ != nullptr; }

private:
    friend class Reader;
    static Node fast(const fast_path::Handle& element);
    std::string_view tree_beyond_range() const;

    // What the fast reader read of a value, read once when the Node is made: an array's
    // or object's element, or the scalar itself.
    union Fast {
        fast_path::Handle element;
        struct {
            const char* data;
            std::size_t size;
        } text;
        std::int64_t signed_integer;
        std::uint64_t unsigned_integer;
        double number;
        bool boolean;
    };

    Kind kind_ = Kind::absent;
    Value* tree_ = nullptr;  // a value of a tree, or the fast reader's:
    Fast fast_{};
};

class Node::Items {
public:
    class Iterator {
    public:
        Node operator*() const;
        Iterator& operator++();
        bool operator==(const Iterator& other) const;

    private:
        friend class Items;
        Iterator(const Items* items, std::size_t at) : items_(items), at_(at) {}
        const Items* items_;
        std::size_t at_;          // in a tree's array, or
        fast_path::Handle next_;  // the fast reader's iterator
    };

    Iterator begin() const;
    Iterator end() const;

private:
    friend class Node;
    explicit Items(const Node& array) : array_(array) {}

    Node array_;
};

inline Node::Items Node::items() const { return Items(*this); }

class Node::Members {
public:
    explicit Members(const Node& object);
    // As `Node::member`.
    Node find(std::string_view name) const;

private:
    // The members of a small object of the fast reader's, in order: each one's name and
    // where its value is. A larger object, or a tree's, is looked up by `Node::member`.
    struct Member {
        const char* name;
        std::size_t length;
        fast_path::Handle value;
    };
    static constexpr std::size_t indexed = 16;

    Node object_;
    std::size_t count_ = 0;  // more than `indexed`: not indexed
    Member members_[indexed];
};

// The words for a number beyond the double range where a double must hold it.
std::string beyond_range(std::string_view number);

// Reads one text at a time; what it read stays until the next text, so that whoever
// reads with one owns it for as long as the values it handed out are used (the server,
// for a request's params while the handler runs). A Reader keeps its
// buffers from text to text: one for texts up to a request line's size, which stays,
// and one for a larger text, which goes when a smaller one is read.
class Reader {
public:
    Reader();
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The text's value, or the reference reader's words for why it is not JSON the
    // worker reads.
    Result<Node> read(std::string_view text);

private:
    Node fast_root(const fast_path::Handle& root);
    Result<Node> read_tree(std::string_view text, std::optional<std::string_view> repaired);

    std::unique_ptr<fast_path::Parser> parser_;
    Value tree_;
};

// The text's value as a tree, read with `reader`, or with a Reader of its own for a
// text read once.
Result<Value> parse(Reader& reader, std::string_view text);
Result<Value> parse(std::string_view text);

}  // namespace vornel::wire
