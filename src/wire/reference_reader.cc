#include "wire/reference_reader.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "wire/unicode.h"

namespace vornel::wire::reference {
namespace {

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

// A number held as its text (reference_reader.h); the subtype of one beyond the double
// range is its place among the text's numbers, so that the first of several is named.
Value marker(std::string_view number, std::size_t ordinal) {
    return Value::binary(std::vector<std::uint8_t>(number.begin(), number.end()), ordinal);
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

}  // namespace

bool has_bom(std::string_view text) { return text.substr(0, 3) == "\xEF\xBB\xBF"; }

std::string_view marker_number(const Value& v) {
    const auto& bytes = v.get_binary();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

Status read_tree(std::string_view text, Value& root, std::optional<std::string_view> repaired) {
    if (has_bom(text)) return Error{"invalid byte-order mark at the start of JSON text"};
    // The library's lexer takes a NUL byte for the end of the text and would accept
    // "1\0junk". JSON text never holds one, not even inside a string, where it must be
    // escaped.
    if (std::size_t nul = text.find('\0'); nul != text.npos) {
        return Error{"invalid character NUL at offset " + std::to_string(nul)};
    }
    std::string repair;
    if (repaired) text = *repaired;
    else if (repair_unicode(text, repair)) text = repair;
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

}  // namespace vornel::wire::reference
