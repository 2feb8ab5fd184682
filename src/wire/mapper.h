// Records to and from JSON. A record is a plain struct with one `describe` function
// next to it, found by argument-dependent lookup, that names its members in the order
// they are written and marks those omitted when empty:
//
//     template <class M> void describe(M& m, Section& s) {
//         m("title", s.title);
//         m.omit_empty("bullets", s.bullets);
//     }
//
// The same function serves both directions. Reading ignores members a record lacks,
// matches a name exactly or else case-insensitively, leaves a field untouched for
// null, and fails on a member of the wrong JSON type, naming the member. It reads
// from what the reader (reader.h) read, with no tree in between. Writing follows
// writer.h, with the UTF-8 of the whole text checked once. Field types: std::string,
// std::int64_t, double, bool, records, std::vector and std::optional of those, and for a
// free-form JSON object, which is null when absent, wire::FreeForm (free_form.h): what a
// host or a model sends, written once as it is read and copied into what it goes into;
// or wire::Value, a tree, for one the code builds.
// A record only read may also hold a wire::Node: the member as read, null included,
// for a decoder that knows more (a request's params). A std::string_view is, in a record
// read, a view of the string as read, valid as long as a Node of it (a request's own
// members, for as long as its line is served); in a record written, a view of text that
// outlives the writing. `Encoded<T>` holds a value
// written once, for a constant that goes into many texts; a record's members may be
// written ahead with slots for a few strings (slotted.h, `members`). Reading from a tree moves
// free-form values out of it, so large records are not copied.
#pragma once

#include <concepts>
#include <cstring>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "wire/free_form.h"
#include "wire/reader.h"
#include "wire/slotted.h"
#include "wire/value.h"
#include "wire/writer.h"

namespace vornel::wire {

class Encoder;
class Decoder;
template <class T>
class Encoded;

template <class T>
concept Record = requires(Encoder& m, T& r) { describe(m, r); };

// --- writing ---------------------------------------------------------------------

class Encoder {
public:
    Encoder(Buffer& out, Utf8 utf8) : out_(out), utf8_(utf8) {}

    template <class T>
    void operator()(std::string_view name, const T& field) {
        // Names are the code's own ASCII constants, written as they are.
        char* to = out_.room(name.size() + 4);
        if (!first_) *to++ = ',';
        first_ = false;
        *to++ = '"';
        std::memcpy(to, name.data(), name.size());
        to += name.size();
        *to++ = '"';
        *to++ = ':';
        out_.advance(to);
        put(field);
    }

    template <class T>
    void omit_empty(std::string_view name, const T& field) {
        if (!empty(field)) (*this)(name, field);
    }

    // Members written ahead, in the place of those they stand for. Their text is valid
    // UTF-8 as it was written, and the strings in its slots are checked as they are
    // written into it, so a record written this way needs no check afterwards.
    void members(const Filled& written) {
        if (written.text == nullptr || written.text->empty()) return;
        if (!first_) out_.put(',');
        first_ = false;
        written.text->write(out_, written.values, Utf8::checked);
    }

    const Status& status() const { return status_; }
    // Whether any string was written as it came, taken to be valid (Utf8::assumed).
    bool took_as_valid() const { return took_as_valid_; }

    void put(const std::string& v) { put(std::string_view(v)); }
    void put(std::string_view v) {
        took_as_valid_ = took_as_valid_ || utf8_ == Utf8::assumed;
        write_string(out_, v, utf8_);
    }
    void put(std::int64_t v) { write_int(out_, v); }
    void put(bool v) { out_.put(v ? "true" : "false"); }
    void put(double v) { keep(write_double(out_, v)); }
    void put(const Value& v) {
        took_as_valid_ = took_as_valid_ || utf8_ == Utf8::assumed;
        keep(write(out_, v, utf8_));
    }
    // Its text is valid UTF-8 as it was written.
    void put(const FreeForm& v) { out_.put(v.text()); }
    template <class T>
    void put(const Encoded<T>& v) {
        keep(v.status());
        out_.put(v.text());
    }
    template <class T>
    void put(const std::optional<T>& v) {
        if (v) put(*v);
        else out_.put("null");
    }
    template <class T>
    void put(const std::vector<T>& items) {
        out_.put('[');
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i) out_.put(',');
            put(items[i]);
        }
        out_.put(']');
    }
    template <Record T>
    void put(const T& record) {
        Encoder inner(out_, utf8_);
        out_.put('{');
        describe(inner, const_cast<T&>(record));  // the encoder only reads
        out_.put('}');
        keep(inner.status_);
        took_as_valid_ = took_as_valid_ || inner.took_as_valid_;
    }

private:
    static bool empty(const std::string& v) { return v.empty(); }
    static bool empty(std::string_view v) { return v.empty(); }
    static bool empty(std::int64_t v) { return v == 0; }
    static bool empty(double v) { return v == 0; }
    static bool empty(bool v) { return !v; }
    static bool empty(const Value& v) { return v.is_null() || (v.is_structured() && v.empty()); }
    static bool empty(const FreeForm& v) { return v.empty(); }
    template <class T>
    static bool empty(const std::vector<T>& v) { return v.empty(); }
    template <class T>
    static bool empty(const std::optional<std::vector<T>>& v) { return !v || v->empty(); }
    template <Record T>
    static bool empty(const std::optional<T>& v) { return !v; }

    void keep(const Status& s) {
        if (!s && status_) status_ = s;
    }

    Buffer& out_;
    Utf8 utf8_;
    bool first_ = true;
    bool took_as_valid_ = false;
    Status status_;
};

// Appends a record, a list or any field type as compact JSON.
template <class T>
Status encode(Buffer& out, const T& value) {
    return write_checked_once(out, [&](Utf8 utf8, bool& took_as_valid) {
        Encoder e(out, utf8);
        e.put(value);
        took_as_valid = e.took_as_valid();
        return e.status();
    });
}

template <class T>
Status encode(std::string& text, const T& value) {
    Buffer out;
    Status encoded = encode(out, value);
    text.append(out.view());
    return encoded;
}

// The members `encode` writes for `record`, without the braces around them, cut at
// `slots` (slotted.h); fails as encoding the record fails.
template <Record T>
Result<SlottedText> slotted_members(const T& record, std::initializer_list<std::string_view> slots) {
    std::string text;
    if (Status written = encode(text, record); !written) return written.error();
    return SlottedText(text.substr(1, text.size() - 2), slots);
}

// A value and its JSON text, written when it is made and shared by every copy, so that
// a constant that goes into many texts (a tool declared in every request) is written at
// the cost of copying its bytes: the same bytes `encode` writes for the value in place,
// valid UTF-8 as they are. A value that cannot be written keeps the failure, and every
// text it is written into fails with it. Read, the value is decoded and written anew.
template <class T>
class Encoded {
public:
    Encoded() : Encoded(T{}) {}
    explicit Encoded(T value) : shared_(std::make_shared<const Shared>(std::move(value))) {}

    const T& value() const { return shared_->value; }
    std::string_view text() const { return shared_->text; }
    const Status& status() const { return shared_->status; }

private:
    struct Shared {
        explicit Shared(T v) : value(std::move(v)), status(encode(text, value)) {}
        T value;
        std::string text;
        Status status;
    };
    std::shared_ptr<const Shared> shared_;
};

// Appends an encoded value: its text, as it was written.
template <class T>
Status encode(Buffer& out, const Encoded<T>& value) {
    out.put(value.text());
    return value.status();
}

// --- reading ---------------------------------------------------------------------

// Why a value did not fit its field: what was wrong, and where, as the members and
// indexes that lead to it from the value read (".chapters[0].number").
struct DecodeFailure {
    std::string what;
    std::string path;
};

using DecodeStatus = Result<void, DecodeFailure>;

class Decoder {
public:
    explicit Decoder(const Node& object) : members_(object) {}

    template <class T>
    void operator()(std::string_view name, T& field) {
        if (!status_) return;
        const Node member = members_.find(name);
        if (member.absent()) return;
        status_ = read(member, field);
        if (!status_) status_.error().path.insert(0, std::string(".").append(name));
    }

    template <class T>
    void omit_empty(std::string_view name, T& field) { (*this)(name, field); }

    // Members written ahead are only ever written.
    void members(const Filled&) {}

    // Reads one JSON value into a field. Null leaves the field as it was, but for a
    // Node, which takes the value as it is.
    template <class T>
    static DecodeStatus read(const Node& v, T& field) {
        if constexpr (std::is_same_v<T, Node>) {
            field = v;
            return {};
        } else {
            if (v.is_null()) return {};
            return read_into(v, field);
        }
    }

private:
    static DecodeStatus mismatch(const Node& v, const char* want);
    static DecodeStatus read_into(const Node& v, std::string& f);
    static DecodeStatus read_into(const Node& v, std::string_view& f);
    static DecodeStatus read_into(const Node& v, std::int64_t& f);
    static DecodeStatus read_into(const Node& v, double& f);
    static DecodeStatus read_into(const Node& v, bool& f);
    static DecodeStatus read_into(const Node& v, Value& f);
    static DecodeStatus read_into(const Node& v, FreeForm& f);
    template <class T>
    static DecodeStatus read_into(const Node& v, std::optional<T>& f) {
        return read(v, f.emplace());
    }
    template <class T>
    static DecodeStatus read_into(const Node& v, std::vector<T>& items) {
        if (v.kind() != Node::Kind::array) return mismatch(v, "array");
        items.clear();
        items.reserve(v.size());
        std::size_t i = 0;
        for (const Node item : v.items()) {
            DecodeStatus read_item = read(item, items.emplace_back());
            if (!read_item) {
                std::string segment = "[";
                segment += std::to_string(i);
                segment += ']';
                read_item.error().path.insert(0, segment);
                return read_item;
            }
            ++i;
        }
        return {};
    }
    template <class T>
    static DecodeStatus read_into(const Node& v, Encoded<T>& f) {
        T value;
        if (DecodeStatus read_value = read(v, value); !read_value) return read_value;
        f = Encoded<T>(std::move(value));
        return {};
    }
    template <Record T>
    static DecodeStatus read_into(const Node& v, T& record) {
        if (v.kind() != Node::Kind::object) return mismatch(v, "object");
        Decoder members(v);
        describe(members, record);
        return std::move(members.status_);
    }

    Node::Members members_;
    DecodeStatus status_;  // the first failure; no member after it is read
};

// The failure as one error text: what was wrong, then where ("... at \"chapters[0]\"").
Error to_error(const DecodeFailure& failure);

// Reads a value into a record or any other field type; null leaves `field` as it is.
template <class T>
Status decode(const Node& value, T& field) {
    DecodeStatus read = Decoder::read(value, field);
    if (!read) return to_error(read.error());
    return {};
}

// The same from a tree, whose free-form members are moved out; `value` is left
// unspecified.
template <class T>
Status decode(Value& value, T& field) {
    return decode(Node::of(value), field);
}

// Reads JSON text into a record or any other field type with `reader`, failing with the
// reader's error or the decoder's. What the record holds is its own: it outlives what
// the reader read.
template <class T>
Status parse_into(Reader& reader, std::string_view text, T& field) {
    auto root = reader.read(text);
    if (!root) return root.error();
    return decode(*root, field);
}

}  // namespace vornel::wire
