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
// null, and fails on a member of the wrong JSON type, naming the member. Writing
// follows json.h. Field types: std::string, std::int64_t, double, bool, records,
// std::vector and std::optional of those, and wire::Value, which in a record always
// holds a free-form JSON object or null (absent). Reading moves free-form values out
// of the tree it reads, so large records are not copied.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "wire/json.h"

namespace vornel::wire {

class Encoder;
class Decoder;

template <class T>
concept Record = requires(Encoder& m, T& r) { describe(m, r); };

// --- writing ---------------------------------------------------------------------

class Encoder {
public:
    explicit Encoder(std::string& out) : out_(out) {}

    template <class T>
    void operator()(std::string_view name, const T& field) {
        out_ += first_ ? "\"" : ",\"";
        first_ = false;
        out_.append(name).append("\":");  // names are the code's own ASCII constants
        put(field);
    }

    template <class T>
    void omit_empty(std::string_view name, const T& field) {
        if (!empty(field)) (*this)(name, field);
    }

    const Status& status() const { return status_; }

    void put(const std::string& v) { write_string(out_, v); }
    void put(std::int64_t v) { write_int(out_, v); }
    void put(bool v) { out_ += v ? "true" : "false"; }
    void put(double v) { keep(write_double(out_, v)); }
    void put(const Value& v) { keep(write(out_, v)); }
    template <class T>
    void put(const std::optional<T>& v) {
        if (v) put(*v);
        else out_ += "null";
    }
    template <class T>
    void put(const std::vector<T>& items) {
        out_ += '[';
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i) out_ += ',';
            put(items[i]);
        }
        out_ += ']';
    }
    template <Record T>
    void put(const T& record) {
        Encoder inner(out_);
        out_ += '{';
        describe(inner, const_cast<T&>(record));  // the encoder only reads
        out_ += '}';
        keep(inner.status_);
    }

private:
    static bool empty(const std::string& v) { return v.empty(); }
    static bool empty(std::int64_t v) { return v == 0; }
    static bool empty(double v) { return v == 0; }
    static bool empty(bool v) { return !v; }
    static bool empty(const Value& v) { return v.is_null() || (v.is_structured() && v.empty()); }
    template <class T>
    static bool empty(const std::vector<T>& v) { return v.empty(); }
    template <class T>
    static bool empty(const std::optional<std::vector<T>>& v) { return !v || v->empty(); }
    template <Record T>
    static bool empty(const std::optional<T>& v) { return !v; }

    void keep(const Status& s) {
        if (!s && status_) status_ = s;
    }

    std::string& out_;
    bool first_ = true;
    Status status_;
};

// Writes a record, a list or any field type as compact JSON.
template <class T>
Status encode(std::string& out, const T& value) {
    Encoder e(out);
    e.put(value);
    return e.status();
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
    explicit Decoder(Value& object) : object_(object) {}

    template <class T>
    void operator()(std::string_view name, T& field) {
        if (!status_) return;
        Value* member = find_member(object_, name);
        if (member == nullptr) return;
        status_ = read(*member, field);
        if (!status_) status_.error().path.insert(0, std::string(".").append(name));
    }

    template <class T>
    void omit_empty(std::string_view name, T& field) { (*this)(name, field); }

    // Reads one JSON value into a field. Null leaves the field as it was.
    template <class T>
    static DecodeStatus read(Value& v, T& field) {
        if (v.is_null()) return {};
        return read_into(v, field);
    }

private:
    static DecodeStatus mismatch(const Value& v, const char* want);
    static DecodeStatus read_into(Value& v, std::string& f);
    static DecodeStatus read_into(const Value& v, std::int64_t& f);
    static DecodeStatus read_into(const Value& v, double& f);
    static DecodeStatus read_into(const Value& v, bool& f);
    static DecodeStatus read_into(Value& v, Value& f);
    template <class T>
    static DecodeStatus read_into(Value& v, std::optional<T>& f) {
        return read(v, f.emplace());
    }
    template <class T>
    static DecodeStatus read_into(Value& v, std::vector<T>& items) {
        if (!v.is_array()) return mismatch(v, "array");
        auto& source = v.get_ref<Value::array_t&>();
        items.clear();
        items.reserve(source.size());
        for (std::size_t i = 0; i < source.size(); ++i) {
            DecodeStatus item = read(source[i], items.emplace_back());
            if (!item) {
                std::string segment = "[";
                segment += std::to_string(i);
                segment += ']';
                item.error().path.insert(0, segment);
                return item;
            }
        }
        return {};
    }
    template <Record T>
    static DecodeStatus read_into(Value& v, T& record) {
        if (!v.is_object()) return mismatch(v, "object");
        Decoder members(v);
        describe(members, record);
        return std::move(members.status_);
    }

    Value& object_;
    DecodeStatus status_;  // the first failure; no member after it is read
};

// The failure as one error text: what was wrong, then where ("... at \"chapters[0]\"").
Error to_error(const DecodeFailure& failure);

// Reads a JSON value into a record or any other field type; null leaves `field` as it
// is. Free-form members are moved out of `value`, which is left unspecified.
template <class T>
Status decode(Value& value, T& field) {
    DecodeStatus read = Decoder::read(value, field);
    if (!read) return to_error(read.error());
    return {};
}

// Parses JSON text and decodes it into a record or any other field type, failing with
// the parser's error or the decoder's.
template <class T>
Status parse_into(std::string_view text, T& field) {
    auto tree = parse(text);
    if (!tree) return tree.error();
    return decode(*tree, field);
}

}  // namespace vornel::wire
