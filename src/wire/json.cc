#include "wire/json.h"

#include <emmintrin.h>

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

#include "base/text.h"
#include "wire/fast_path.h"
#include "wire/utf8.h"

namespace vornel::wire {
namespace {

// An ASCII byte the writer escapes: control characters, the quote and the backslash, and
// the three that HTML treats specially.
constexpr bool escaped_ascii(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&';
}

void escape_ascii(Buffer& out, unsigned char c) {
    static constexpr char hex[] = "0123456789abcdef";
    switch (c) {
    case '"': out.put("\\\""); break;
    case '\\': out.put("\\\\"); break;
    case '\b': out.put("\\b"); break;
    case '\f': out.put("\\f"); break;
    case '\n': out.put("\\n"); break;
    case '\r': out.put("\\r"); break;
    case '\t': out.put("\\t"); break;
    default: {
        const char code[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        out.put(std::string_view(code, sizeof code));
    }
    }
}

// What the writer stops at in a string: the ASCII bytes it escapes and, where the text
// is known to be valid UTF-8, E2, which leads U+2028 and U+2029; or, before that is known,
// any non-ASCII byte.
enum class Scan { ascii, valid_utf8 };

// One bit for each of the sixteen bytes that the writer must look at. SSE2 is always
// there on x86-64, the only architecture the worker is built for.
template <Scan scan>
[[gnu::always_inline]] inline unsigned look_at(__m128i b) {
    auto is = [&](char c) { return _mm_cmpeq_epi8(b, _mm_set1_epi8(c)); };
    const __m128i last_control = _mm_set1_epi8(0x1F);
    __m128i hits = _mm_or_si128(_mm_or_si128(_mm_or_si128(is('"'), is('\\')), _mm_or_si128(is('<'), is('>'))),
                                _mm_or_si128(is('&'), _mm_cmpeq_epi8(_mm_max_epu8(b, last_control), last_control)));
    // In the ASCII scan the sign bit of each byte is the non-ASCII test.
    hits = _mm_or_si128(hits, scan == Scan::ascii ? b : is(static_cast<char>(0xE2)));
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
}

[[gnu::always_inline]] inline __m128i load16(const char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

[[gnu::always_inline]] inline void store16(char* p, __m128i b) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), b);
}

// Sixteen bytes: the `left` (fewer) at `p` and spaces after them, which need nothing.
[[gnu::always_inline]] inline __m128i load_short(const char* p, std::size_t left) {
    char block[16];
    std::memset(block, ' ', sizeof block);
    std::memcpy(block, p, left);
    return load16(block);
}

// The first byte in [p, end) that the writer must look at, or `end`; the string starts
// at `begin`. Sixteen bytes at a time, since most text needs no escape at all.
template <Scan scan>
const char* next_to_look_at(const char* begin, const char* p, const char* end) {
    for (; end - p >= 16; p += 16) {
        if (unsigned hits = look_at<scan>(load16(p))) return p + std::countr_zero(hits);
    }
    if (p == end) return end;
    // The last few bytes: the string's last sixteen, with those already looked at
    // shifted out, or a copy in a block of spaces.
    const auto left = static_cast<unsigned>(end - p);
    const unsigned hits = end - begin >= 16 ? look_at<scan>(load16(end - 16)) >> (16 - left)
                                            : look_at<scan>(load_short(p, left));
    return hits != 0 ? p + std::countr_zero(hits) : end;
}

// Writes the string from `i` on one sequence at a time, each byte that starts no valid
// sequence as \ufffd: text that is short, or not valid UTF-8. `run` is where the part not
// yet copied starts; the opening quote is written.
void escape_by_sequence(Buffer& out, std::string_view s, std::size_t run, std::size_t i) {
    auto flush = [&] { out.put(s.substr(run, i - run)); };
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (escaped_ascii(c)) {
                flush();
                escape_ascii(out, c);
                run = i + 1;
            }
            ++i;
            continue;
        }
        if (int plain = plain_three_byte(s.data() + i, s.size() - i)) {
            i += static_cast<std::size_t>(plain);
            continue;
        }
        char32_t cp;
        int len = text::decode_utf8(s.substr(i), cp);
        if (len != 0 && cp != 0x2028 && cp != 0x2029) {
            i += static_cast<std::size_t>(len);
            continue;
        }
        flush();
        if (len == 0) {
            out.put("\\ufffd");
            i += 1;
        } else {
            out.put(cp == 0x2028 ? "\\u2028" : "\\u2029");
            i += static_cast<std::size_t>(len);
        }
        run = i;
    }
    flush();
}

// From the first non-ASCII byte on, a string shorter than this is written one sequence
// at a time; a longer one is checked whole (with SIMD, where simdjson is linked) and then
// scanned, which costs less once the check's own setup is paid.
constexpr std::ptrdiff_t checked_whole = 16;

// Writes a string shorter than a block whose UTF-8 is taken to be valid, quotes
// included, when it has no byte to look at; false, having written nothing, when it
// has one. The bytes are loaded and stored in two overlapping pieces, so that the block
// looked at holds only the string's bytes (some twice) and spaces.
[[gnu::always_inline]] inline bool write_short_plain(Buffer& out, std::string_view s) {
    const char* p = s.data();
    const std::size_t n = s.size();
    constexpr std::uint32_t spaces = 0x20202020;
    __m128i block;
    std::uint64_t head8 = 0, tail8 = 0;
    std::uint32_t head4 = 0, tail4 = 0;
    if (n >= 8) {
        std::memcpy(&head8, p, 8);
        std::memcpy(&tail8, p + n - 8, 8);
        block = _mm_set_epi64x(static_cast<long long>(tail8), static_cast<long long>(head8));
    } else if (n >= 4) {
        std::memcpy(&head4, p, 4);
        std::memcpy(&tail4, p + n - 4, 4);
        block = _mm_set_epi32(static_cast<int>(spaces), static_cast<int>(spaces), static_cast<int>(tail4),
                              static_cast<int>(head4));
    } else if (n != 0) {
        head4 = spaces & 0xFF000000u;
        head4 |= static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[n / 2]) << 8 |
                 static_cast<std::uint32_t>(static_cast<unsigned char>(p[n - 1])) << 16;
        block = _mm_set_epi32(static_cast<int>(spaces), static_cast<int>(spaces), static_cast<int>(spaces),
                              static_cast<int>(head4));
    } else {
        block = _mm_set1_epi8(' ');
    }
    if (look_at<Scan::valid_utf8>(block) != 0) return false;
    char* to = out.room(n + 2);
    *to++ = '"';
    if (n >= 8) {
        std::memcpy(to, &head8, 8);
        std::memcpy(to + n - 8, &tail8, 8);
    } else if (n >= 4) {
        std::memcpy(to, &head4, 4);
        std::memcpy(to + n - 4, &tail4, 4);
    } else if (n != 0) {
        to[0] = p[0];
        to[n / 2] = p[n / 2];
        to[n - 1] = p[n - 1];
    }
    to[n] = '"';
    out.advance(to + n + 1);
    return true;
}

// Writes a string whose UTF-8 is taken to be valid, quotes included, copying sixteen
// bytes at a time as it looks at them, since most text needs no escape at all.
void write_valid_escaped(Buffer& out, std::string_view s) {
    const char* p = s.data();
    const char* const end = p + s.size();
    const char* run = p;  // where the text last began to be copied as it is
    // Room for the text and its quotes, and for a whole block stored past its end.
    char* to = out.room(s.size() + 2 + 16);
    *to++ = '"';
    while (p != end) {
        unsigned hits;
        std::size_t step;
        if (end - p >= 16) {
            const __m128i block = load16(p);
            store16(to, block);
            hits = look_at<Scan::valid_utf8>(block);
            step = 16;
        } else {
            // The last few bytes: the string's last sixteen, those already copied stored
            // again over themselves and shifted out of the look, where that is all a
            // copy of the text; else the few in a block of spaces.
            step = static_cast<std::size_t>(end - p);
            if (end - run >= 16) {
                const __m128i block = load16(end - 16);
                store16(to + step - 16, block);
                hits = look_at<Scan::valid_utf8>(block) >> (16 - step);
            } else {
                const __m128i block = load_short(p, step);
                store16(to, block);
                hits = look_at<Scan::valid_utf8>(block);
            }
        }
        if (hits == 0) {
            p += step;
            to += step;
            continue;
        }
        const auto at = static_cast<std::size_t>(std::countr_zero(hits));
        p += at;
        to += at;
        if (static_cast<unsigned char>(*p) == 0xE2 &&
            !(end - p >= 3 && p[1] == '\x80' && (p[2] == '\xA8' || p[2] == '\xA9'))) {
            // Another character led by E2, copied with its block.
            ++p;
            ++to;
            continue;
        }
        out.advance(to);
        if (static_cast<unsigned char>(*p) == 0xE2) {
            out.put(p[2] == '\xA8' ? "\\u2028" : "\\u2029");
            p += 3;
        } else {
            escape_ascii(out, static_cast<unsigned char>(*p));
            ++p;
        }
        run = p;
        to = out.room(static_cast<std::size_t>(end - p) + 1 + 16);
    }
    *to++ = '"';
    out.advance(to);
}

[[gnu::noinline]] void write_escaped(Buffer& out, std::string_view s, Utf8 utf8) {
    if (utf8 == Utf8::assumed) return write_valid_escaped(out, s);
    const char* const begin = s.data();
    const char* const end = begin + s.size();
    const char* run = begin;  // the start of what is not yet copied
    const char* p = begin;
    auto copy_run = [&] { out.put(std::string_view(run, static_cast<std::size_t>(p - run))); };
    out.put('"');
    for (;;) {
        p = next_to_look_at<Scan::ascii>(begin, p, end);
        if (p == end || static_cast<unsigned char>(*p) >= 0x80) break;
        copy_run();
        escape_ascii(out, static_cast<unsigned char>(*p));
        run = ++p;
    }
    if (p != end && (end - p < checked_whole || !valid_utf8(std::string_view(p, static_cast<std::size_t>(end - p))))) {
        escape_by_sequence(out, s, static_cast<std::size_t>(run - begin), static_cast<std::size_t>(p - begin));
        out.put('"');
        return;
    }
    while ((p = next_to_look_at<Scan::valid_utf8>(begin, p, end)) != end) {
        if (static_cast<unsigned char>(*p) != 0xE2) {
            copy_run();
            escape_ascii(out, static_cast<unsigned char>(*p));
            run = ++p;
        } else if (end - p >= 3 && p[1] == '\x80' && (p[2] == '\xA8' || p[2] == '\xA9')) {
            copy_run();
            out.put(p[2] == '\xA8' ? "\\u2028" : "\\u2029");
            run = p += 3;
        } else {
            ++p;
        }
    }
    copy_run();
    out.put('"');
}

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
                if (top.next == top.container->cend()) {
                    newline(open.size() - 1);
                    out_.put(top.container->is_array() ? ']' : '}');
                    open.pop_back();
                    continue;
                }
                if (top.next != top.container->cbegin()) out_.put(',');
                newline(open.size());
                if (top.container->is_object()) {
                    write_escaped(out_, top.next.key(), utf8_);
                    out_.put(indent_ ? ": " : ":");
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
        case Value::value_t::null: out_.put("null"); return {};
        case Value::value_t::boolean: out_.put(v.get<bool>() ? "true" : "false"); return {};
        case Value::value_t::number_integer: write_int(out_, v.get<std::int64_t>()); return {};
        case Value::value_t::number_unsigned: write_unsigned(out_, v.get<std::uint64_t>()); return {};
        case Value::value_t::number_float: return write_double(out_, v.get<double>());
        case Value::value_t::string: write_escaped(out_, v.get_ref<const std::string&>(), utf8_); return {};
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
    const std::size_t capacity = std::max({used + n, 2 * static_cast<std::size_t>(end_ - bytes_.get()), std::size_t{256}});
    char* bytes = static_cast<char*>(std::realloc(bytes_.get(), capacity));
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

void write_string(Buffer& out, std::string_view text, Utf8 utf8) {
    // Most strings are short and need no escape: written at once, without the set-up
    // of the general path.
    if (utf8 == Utf8::assumed && text.size() < 16 && write_short_plain(out, text)) return;
    write_escaped(out, text, utf8);
}

void write_string(std::string& text, std::string_view value) {
    (void)appended_to(text, [&](Buffer& out) {
        write_escaped(out, value, Utf8::checked);
        return Status();
    });
}

bool valid_utf8(std::string_view text) { return fast_path::valid_utf8(text); }

void write_int(Buffer& out, std::int64_t v) {
    char* to = out.room(20);
    out.advance(std::to_chars(to, to + 20, v).ptr);
}

void write_unsigned(Buffer& out, std::uint64_t v) {
    char* to = out.room(20);
    out.advance(std::to_chars(to, to + 20, v).ptr);
}

void write_int(std::string& text, std::int64_t v) { text::append_int(text, v); }

Status write_double(std::string& text, double v) {
    return appended_to(text, [&](Buffer& out) { return write_double(out, v); });
}

Status write_double(Buffer& out, double v) {
    if (!std::isfinite(v)) return Error{"json: unsupported value: " + std::to_string(v)};
    // The shortest digits that read back as v ("d.ddde+XX"), then laid out by magnitude.
    char sci[32];
    const char* sci_end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
    char digits[20];
    std::size_t n = 0;
    const char* c = sci;
    for (; *c != 'e'; ++c) {
        if (*c >= '0' && *c <= '9') digits[n++] = *c;
    }
    int exponent = 0;
    std::from_chars(c[1] == '+' ? c + 2 : c + 1, sci_end, exponent);

    // Plain decimal is at most 21 digits and a point, or "0." and 6 zeros before 17 digits.
    char text[48];
    char* t = text;
    auto put = [&](const char* from, std::size_t count) { t = std::copy_n(from, count, t); };
    auto zeros = [&](std::size_t count) { t = std::fill_n(t, count, '0'); };
    if (std::signbit(v)) *t++ = '-';
    double magnitude = std::fabs(v);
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
        zeros(static_cast<std::size_t>(-exponent - 1));
        put(digits, n);
    }
    out.put(std::string_view(text, static_cast<std::size_t>(t - text)));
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
