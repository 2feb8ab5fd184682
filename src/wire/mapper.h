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

class Decoder {
public:
    explicit Decoder(Value& object) : object_(object) {}

    template <class T>
    void operator()(std::string_view name, T& field) {
        if (failed_) return;
        Value* member = find_member(object_, name);
        if (member == nullptr) return;
        if (!read(*member, field)) fail_at(std::string(".").append(name));
    }

    template <class T>
    void omit_empty(std::string_view name, T& field) { (*this)(name, field); }

    // Reads one JSON value into a field; false after a failure, described by
    // `failure()`. Null leaves the field as it was.
    template <class T>
    bool read(Value& v, T& field);

    bool failed() const { return failed_; }
    std::string failure() const;

private:
    bool mismatch(const Value& v, const char* want);
    void fail_at(std::string segment) { path_.insert(0, segment); }
    bool read_into(Value& v, std::string& f);
    bool read_into(const Value& v, std::int64_t& f);
    bool read_into(const Value& v, double& f);
    bool read_into(const Value& v, bool& f);
    bool read_into(Value& v, Value& f);
    template <class T>
    bool read_into(Value& v, std::optional<T>& f) {
        return read(v, f.emplace());
    }
    template <class T>
    bool read_into(Value& v, std::vector<T>& items) {
        if (!v.is_array()) return mismatch(v, "array");
        auto& source = v.get_ref<Value::array_t&>();
        items.clear();
        items.reserve(source.size());
        for (std::size_t i = 0; i < source.size(); ++i) {
            if (!read(source[i], items.emplace_back())) {
                std::string segment = "[";
                segment += std::to_string(i);
                segment += ']';
                fail_at(std::move(segment));
                return false;
            }
        }
        return true;
    }
    template <Record T>
    bool read_into(Value& v, T& record) {
        if (!v.is_object()) return mismatch(v, "object");
        Decoder inner(v);
        describe(inner, record);
        if (!inner.failed_) return true;
        failed_ = true;
        what_ = std::move(inner.what_);
        path_ = std::move(inner.path_);
        return false;
    }

    Value& object_;
    bool failed_ = false;
    std::string what_;
    std::string path_;
};

template <class T>
bool Decoder::read(Value& v, T& field) {
    if (v.is_null()) return true;
    return read_into(v, field);
}

// Reads a JSON object (or null, which leaves `record` as it is) into a record.
// Free-form members are moved out of `value`, which is left unspecified.
template <Record T>
Status decode(Value& value, T& record) {
    Decoder d(value);
    if (d.read(value, record)) return {};
    return Error{d.failure()};
}

}  // namespace vornel::wire
