#include "wire/json.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "base/text.h"

namespace vornel::wire {
namespace {

int hex4(std::string_view s, std::size_t at) {
    if (at + 4 > s.size()) return -1;
    int v = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        char c = s[i];
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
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

// The length of the well-formed three-byte UTF-8 sequence at `p` (the whole of CJK text),
// or 0 when it is anything else; the full decoder handles every other case. U+2028 and
// U+2029 (E2 80 A8, E2 80 A9) count as "anything else", since the writer escapes them.
int plain_three_byte(const char* p, std::size_t left) {
    if (left < 3) return 0;
    auto b0 = static_cast<unsigned char>(p[0]), b1 = static_cast<unsigned char>(p[1]),
         b2 = static_cast<unsigned char>(p[2]);
    if (b0 < 0xE1 || b0 > 0xEF || b0 == 0xED) return 0;  // E0 and ED have narrower ranges
    if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return 0;
    if (b0 == 0xE2 && b1 == 0x80 && (b2 == 0xA8 || b2 == 0xA9)) return 0;
    return 3;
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

// Builds the tree from the parser's events, as nlohmann's own DOM builder does, and
// stops at the nesting limit.
class TreeBuilder {
public:
    explicit TreeBuilder(Value& root) : root_(root) { stack_.reserve(16); }

    bool null() { return put(Value(nullptr)); }
    bool boolean(bool v) { return put(Value(v)); }
    bool number_integer(std::int64_t v) { return put(Value(v)); }
    bool number_unsigned(std::uint64_t v) { return put(Value(v)); }
    bool number_float(double v, const std::string&) { return put(Value(v)); }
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
        std::string_view what = e.what();
        // Drop the library's "[json.exception.parse_error.101] " tag.
        if (auto end = what.find("] "); !what.empty() && what[0] == '[' && end != what.npos) {
            what.remove_prefix(end + 2);
        }
        error_ = what;
        return false;
    }

    std::string error() const { return error_.empty() ? "invalid JSON" : error_; }

private:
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
    std::vector<Value*> stack_;
    Value* slot_ = nullptr;
    std::string error_;
};

bool is_bom(std::string_view s) { return s.substr(0, 3) == "\xEF\xBB\xBF"; }

void write_escaped(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0, i = 0;
    auto flush = [&] { out.append(s.substr(run, i - run)); };
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            if (int plain = plain_three_byte(s.data() + i, s.size() - i)) {
                i += static_cast<std::size_t>(plain);
                continue;
            }
            char32_t cp;
            int len = text::decode_utf8(s.substr(i), cp);
            if (len != 0 && cp != 0x2028 && cp != 0x2029) {
                i += len;
                continue;
            }
            flush();
            if (len == 0) {
                out += "\\ufffd";
                i += 1;
            } else {
                out += cp == 0x2028 ? "\\u2028" : "\\u2029";
                i += len;
            }
            run = i;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
            ++i;
            continue;
        }
        flush();
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
        run = ++i;
    }
    flush();
    out += '"';
}

// Iterative, with its own stack of open containers: a value built in code may nest
// deeper than the reader allows, and writing it must not grow the call stack.
class Writer {
public:
    Writer(std::string& out, int indent) : out_(out), indent_(indent) {}

    Status write(const Value& root) {
        struct Open {
            const Value* container;
            Value::const_iterator next;
        };
        std::vector<Open> open;
        const Value* v = &root;
        for (;;) {
            if (v->is_structured() && !v->empty()) {
                out_ += v->is_array() ? '[' : '{';
                open.push_back({v, v->cbegin()});
            } else if (Status s = leaf(*v); !s) {
                return s;
            }
            // Close what is finished, then step to the next member or item.
            for (;;) {
                if (open.empty()) return {};
                Open& top = open.back();
                if (top.next == top.container->cend()) {
                    newline(open.size() - 1);
                    out_ += top.container->is_array() ? ']' : '}';
                    open.pop_back();
                    continue;
                }
                if (top.next != top.container->cbegin()) out_ += ',';
                newline(open.size());
                if (top.container->is_object()) {
                    write_escaped(out_, top.next.key());
                    out_ += indent_ ? ": " : ":";
                }
                v = &*top.next;
                ++top.next;
                break;
            }
        }
    }

private:
    // A value with nothing inside it: a scalar, or an empty list or object.
    Status leaf(const Value& v) {
        switch (v.type()) {
        case Value::value_t::null: out_ += "null"; return {};
        case Value::value_t::boolean: out_ += v.get<bool>() ? "true" : "false"; return {};
        case Value::value_t::number_integer: write_int(out_, v.get<std::int64_t>()); return {};
        case Value::value_t::number_unsigned: {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, v.get<std::uint64_t>());
            out_.append(buf, r.ptr);
            return {};
        }
        case Value::value_t::number_float: return write_double(out_, v.get<double>());
        case Value::value_t::string: write_escaped(out_, v.get_ref<const std::string&>()); return {};
        case Value::value_t::array: out_ += "[]"; return {};
        case Value::value_t::object: out_ += "{}"; return {};
        default: return Error{"json: unsupported value of type " + std::string(v.type_name())};
        }
    }

    void newline(std::size_t depth) {
        if (!indent_) return;
        out_ += '\n';
        out_.append(depth * static_cast<std::size_t>(indent_), ' ');
    }

    std::string& out_;
    int indent_;
};

}  // namespace

Result<Value> parse(std::string_view text) {
    if (is_bom(text)) return Error{"invalid byte-order mark at the start of JSON text"};
    // The library's lexer takes a NUL byte for the end of the text and would accept
    // "1\0junk". JSON text never holds one, not even inside a string, where it must be
    // escaped.
    if (std::size_t nul = text.find('\0'); nul != text.npos) {
        return Error{"invalid character NUL at offset " + std::to_string(nul)};
    }
    std::string repaired;
    if (repair_unicode(text, repaired)) text = repaired;
    Value root;
    TreeBuilder builder(root);
    if (!Value::sax_parse(text.data(), text.data() + text.size(), &builder)) {
        return Error{builder.error()};
    }
    return root;
}

Status write(std::string& out, const Value& value) { return Writer(out, 0).write(value); }

Status write_indented(std::string& out, const Value& value) { return Writer(out, 2).write(value); }

void write_string(std::string& out, std::string_view text) { write_escaped(out, text); }

void write_int(std::string& out, std::int64_t v) { text::append_int(out, v); }

Status write_double(std::string& out, double v) {
    if (!std::isfinite(v)) return Error{"json: unsupported value: " + std::to_string(v)};
    // The shortest digits that read back as v, then laid out by magnitude.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    std::size_t e = sci.find('e');
    int exponent = std::stoi(std::string(sci.substr(e + 1)));
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c >= '0' && c <= '9') digits += c;
    }
    if (std::signbit(v)) out += '-';
    double magnitude = std::fabs(v);
    if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
        out += digits[0];
        if (digits.size() > 1) out.append(".").append(digits, 1);
        out += 'e';
        out += exponent < 0 ? '-' : '+';
        int shown = exponent < 0 ? -exponent : exponent;
        // Two digits at least for a positive exponent (1e+21), none padded for a
        // negative one (1e-7).
        if (shown < 10 && exponent > 0) out += '0';
        out += std::to_string(shown);
    } else if (exponent >= 0) {
        std::size_t whole = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= whole) {
            out.append(digits).append(whole - digits.size(), '0');
        } else {
            out.append(digits, 0, whole).append(".").append(digits, whole);
        }
    } else {
        out.append("0.").append(static_cast<std::size_t>(-exponent - 1), '0').append(digits);
    }
    return {};
}

const Value* find_member(const Value& object, std::string_view name) {
    const auto& members = object.get_ref<const Value::object_t&>();
    if (auto it = members.find(name); it != members.end()) return &it->second;
    for (const auto& [key, member] : members) {
        if (text::equal_fold(key, name)) return &member;
    }
    return nullptr;
}

Value* find_member(Value& object, std::string_view name) {
    return const_cast<Value*>(find_member(std::as_const(object), name));
}

const char* type_name(const Value& value) { return value.type_name(); }

}  // namespace vornel::wire
