/*
 * Turns a JSON tree, or a single value, into text at the end of a growable byte buffer. The tree
 * walk keeps its open containers in a vector and passes scalars to the same number and string
 * writers that callers can use directly. Overloads that take a std::string work in a temporary
 * Buffer and append it even on failure, so a failed write can leave partial text. A caller with
 * its own Buffer chooses the UTF-8 mode and, with `assumed`, must check the text itself.
 */
#include "wire/writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>


namespace vornel::wire {
namespace {

// Iterative, with its own stack of open containers: a value built in code may nest
// deeper than the reader allows, and writing it must not grow the call stack.
class Writer {
public:
    Writer(Buffer& out, int indent, Utf8 utf8) : out_(out), indent_(indent), utf8_(utf8) {}

    Status write(const Value& root) {
        struct Open {
            const Value* container;
            Value::const_iterator next;
        };
        std::vector<Open> open;
        const Value* v = &root;
        for (;;) {
            // Empty containers go to `leaf`, so indented output has "[]" with no line break
            // between the brackets.
            if (v->is_structured() && !v->empty()) {
                out_.put(v->is_array() ? '[' : '{');
                open.push_back({v, v->cbegin()});
            } else if (Status s = leaf(*v); !s) {
                return s;
            }
            // Close what is finished, then step to the next member or item.
            for (;;) {
                if (open.empty()) return {};
                Open& top = open.back();
                // A finished container may finish its parent too, so this loops: for [[1]] it
                // closes the inner array, then the outer, and returns once the stack is empty.
                if (top.next == top.container->cend()) {
                    newline(open.size() - 1);
                    out_.put(top.container->is_array() ? ']' : '}');
                    open.pop_back();
                    continue;
                }
                // `next` has not moved yet, so it equals cbegin() only before the first item,
                // which takes no comma.
                if (top.next != top.container->cbegin()) out_.put(',');
                newline(open.size());
                if (top.container->is_object()) {
                    write_string(out_, top.next.key(), utf8_);
                    out_.put(indent_ ? ": " : ":");
                }
                v = &*top.next;
                // Step now, while `top` is valid: if `v` is a container, pushing it may move the
                // vector's elements. `v` itself points into the tree and is unaffected.
                ++top.next;
                break;
            }
        }
    }

private:
    // A value with nothing inside it: a scalar, or an empty list or object.
    Status leaf(const Value& v) {
        switch (v.type()) {
        case Value::value_t::null: out_.put("null"); return {};
        case Value::value_t::boolean: out_.put(v.get<bool>() ? "true" : "false"); return {};
        case Value::value_t::number_integer: write_int(out_, v.get<std::int64_t>()); return {};
        case Value::value_t::number_unsigned: write_unsigned(out_, v.get<std::uint64_t>()); return {};
        case Value::value_t::number_float: return write_double(out_, v.get<double>());
        case Value::value_t::string: write_string(out_, v.get_ref<const std::string&>(), utf8_); return {};
        case Value::value_t::array: out_.put("[]"); return {};
        case Value::value_t::object: out_.put("{}"); return {};
        default: return Error{"json: unsupported value of type " + std::string(v.type_name())};
        }
    }

    void newline(std::size_t depth) {
        if (!indent_) return;
        const std::size_t spaces = depth * static_cast<std::size_t>(indent_);
        char* to = out_.room(spaces + 1);
        *to++ = '\n';
        out_.advance(std::fill_n(to, spaces, ' '));
    }

    Buffer& out_;
    int indent_;
    Utf8 utf8_;
};

// The writers into a std::string write into a buffer of their own and append it whole.
template <class Write>
Status appended_to(std::string& text, Write write) {
    Buffer out;
    Status written = write(out);
    text.append(out.view());
    return written;
}

}  // namespace

void Buffer::grow(std::size_t n) {
    const std::size_t used = size();
    // At least doubling keeps many small puts cheap: with 200 of 256 bytes used, a request for 100
    // needs 300 but gets 512.
    const std::size_t capacity = std::max({used + n, 2 * static_cast<std::size_t>(end_ - bytes_.get()), std::size_t{256}});
    char* bytes = static_cast<char*>(std::realloc(bytes_.get(), capacity));
    // A failed realloc leaves the old block alive and still owned by `bytes_`. After success the
    // old pointer is dead, so it is released, not freed, and pointers from `room` or `view` are
    // stale.
    if (bytes == nullptr) throw std::bad_alloc();
    (void)bytes_.release();
    bytes_.reset(bytes);
    at_ = bytes_.get() + used;
    end_ = bytes_.get() + capacity;
}

Status write(Buffer& out, const Value& value, Utf8 utf8) { return Writer(out, 0, utf8).write(value); }

Status write(std::string& text, const Value& value) {
    return appended_to(text, [&](Buffer& out) {
        return write_checked_once(out, [&](Utf8 utf8, bool&) { return Writer(out, 0, utf8).write(value); });
    });
}

Status write_indented(std::string& text, const Value& value) {
    return appended_to(text, [&](Buffer& out) {
        return write_checked_once(out, [&](Utf8 utf8, bool&) { return Writer(out, 2, utf8).write(value); });
    });
}

void write_string(std::string& text, std::string_view value) {
    (void)appended_to(text, [&](Buffer& out) {
        write_string(out, value, Utf8::checked);
        return Status();
    });
}

void write_int(Buffer& out, std::int64_t v) {
    // The longest value, -9223372036854775808, takes exactly 20 characters.
    char* to = out.room(20);
    out.advance(std::to_chars(to, to + 20, v).ptr);
}

void write_unsigned(Buffer& out, std::uint64_t v) {
    char* to = out.room(20);
    out.advance(std::to_chars(to, to + 20, v).ptr);
}

Status write_double(std::string& text, double v) {
    return appended_to(text, [&](Buffer& out) { return write_double(out, v); });
}

Status write_double(Buffer& out, double v) {
    if (!std::isfinite(v)) return Error{"json: unsupported value: " + std::to_string(v)};
    // The shortest digits that read back as v ("d.ddde+XX"), then laid out by magnitude.
    char sci[32];
    // 1234.5 becomes "1.2345e+03", from which the steps below take digits "12345", n 5 and
    // exponent 3. The loop skips sign and point; the sign is written later from signbit.
    const char* sci_end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
    char digits[20];
    std::size_t n = 0;
    const char* c = sci;
    for (; *c != 'e'; ++c) {
        if (*c >= '0' && *c <= '9') digits[n++] = *c;
    }
    int exponent = 0;
    // from_chars takes a minus sign but not a plus, so a plus is stepped over.
    std::from_chars(c[1] == '+' ? c + 2 : c + 1, sci_end, exponent);

    // Plain decimal is at most 21 digits and a point, or "0." and 6 zeros before 17 digits.
    char text[48];
    char* t = text;
    auto put = [&](const char* from, std::size_t count) { t = std::copy_n(from, count, t); };
    auto zeros = [&](std::size_t count) { t = std::fill_n(t, count, '0'); };
    if (std::signbit(v)) *t++ = '-';
    double magnitude = std::fabs(v);
    // Zero is below 1e-6 too but must stay out of exponent form; it goes on as digit "0" with
    // exponent 0, giving "0" or "-0".
    if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
        *t++ = digits[0];
        if (n > 1) {
            *t++ = '.';
            put(digits + 1, n - 1);
        }
        *t++ = 'e';
        *t++ = exponent < 0 ? '-' : '+';
        int shown = exponent < 0 ? -exponent : exponent;
        // Two digits at least for a positive exponent (1e+21), none padded for a
        // negative one (1e-7).
        if (shown < 10 && exponent > 0) *t++ = '0';
        t = std::to_chars(t, text + sizeof text, shown).ptr;
    } else if (exponent >= 0) {
        // Digits before the point: 1500 has digits "15" and exponent 3, so whole is 4 and two
        // zeros follow; 1234.5 is split after its fourth digit.
        std::size_t whole = static_cast<std::size_t>(exponent) + 1;
        if (n <= whole) {
            put(digits, n);
            zeros(whole - n);
        } else {
            put(digits, whole);
            *t++ = '.';
            put(digits + whole, n - whole);
        }
    } else {
        *t++ = '0';
        *t++ = '.';
        // 0.00012 has exponent -4, so three zeros come between the point and "12".
        zeros(static_cast<std::size_t>(-exponent - 1));
        put(digits, n);
    }
    out.put(std::string_view(text, static_cast<std::size_t>(t - text)));
    return {};
}

}  // namespace vornel::wire
