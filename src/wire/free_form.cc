#include "wire/free_form.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "base/text.h"
#include "wire/writer.h"

namespace vornel::wire {
namespace {

using Child = Node::Child;

// Orders an object's members as the tree keeps them: by the bytes of their names (as
// std::string compares them), each name once, with the later value of a name given
// twice. Insertion sort keeps names given twice in the text's order without a buffer
// of its own; objects large enough for that to matter go to the stable sort. Returns
// the new end.
Child* order_members(Child* first, Child* last) {
    auto before = [](const Child& a, const Child& b) { return a.first < b.first; };
    if (last - first <= 24) {
        for (Child* i = first + 1; i < last; ++i) {
            if (!before(*i, i[-1])) continue;
            Child moving = *i;
            Child* j = i;
            for (; j > first && before(moving, j[-1]); --j) *j = j[-1];
            *j = moving;
        }
    } else {
        std::stable_sort(first, last, before);
    }
    // Of each run of one name, the last.
    Child* kept = first;
    for (Child* i = first; i < last; ++i) {
        if (i + 1 < last && i[1].first == i->first) continue;
        *kept++ = *i;
    }
    return kept;
}

// What writing a value keeps from value to value on a thread, so that a value's
// containers cost no allocation once the first few values have been written.
struct Scratch {
    struct Open {
        std::size_t start, next, end;  // its children in `children`
        bool object;
    };
    std::vector<Child> children;
    std::vector<Open> open;
    Buffer out;
};

Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

// What a large value needed goes once it is written, as the reader's buffer for a large
// text does, so that one large value does not stay for the thread's life.
constexpr std::size_t kept_bytes = 64 * 1024;

void trim(Scratch& s) {
    if (s.out.size() > kept_bytes) s.out = Buffer();
    if (s.children.capacity() * sizeof(Child) > kept_bytes) std::vector<Child>().swap(s.children);
    if (s.open.capacity() * sizeof(Scratch::Open) > kept_bytes) std::vector<Scratch::Open>().swap(s.open);
}

// A value with nothing inside it: a scalar, or an empty list or object.
Status write_leaf(Buffer& out, const Node& v, Utf8 utf8) {
    switch (v.kind()) {
    case Node::Kind::absent:
    case Node::Kind::null: out.put("null"); return {};
    case Node::Kind::boolean: out.put(v.boolean() ? "true" : "false"); return {};
    case Node::Kind::signed_integer:
        // Only an integer -0 reads as a signed zero; its tree holds it as -0.0.
        if (v.signed_integer() == 0) out.put("-0");
        else write_int(out, v.signed_integer());
        return {};
    case Node::Kind::unsigned_integer: write_unsigned(out, v.unsigned_integer()); return {};
    case Node::Kind::floating: return write_double(out, v.number());
    case Node::Kind::out_of_range: return Error{beyond_range(v.number_text())};
    case Node::Kind::string: write_string(out, v.string(), utf8); return {};
    case Node::Kind::array: out.put("[]"); return {};
    case Node::Kind::object: out.put("{}"); return {};
    }
    return {};
}

// `write`'s compact text for the tree of `root`, with its own stack of open containers.
Status write_node(Buffer& out, const Node& root, Utf8 utf8, Scratch& s) {
    s.children.clear();
    s.open.clear();
    Node v = root;
    for (;;) {
        const bool object = v.kind() == Node::Kind::object;
        std::size_t start = s.children.size();
        if (object || v.kind() == Node::Kind::array) v.children_into(s.children);
        if (s.children.size() > start) {
            if (object) {
                Child* first = s.children.data() + start;
                s.children.resize(static_cast<std::size_t>(order_members(first, s.children.data() + s.children.size()) -
                                                           s.children.data()));
            }
            out.put(object ? '{' : '[');
            s.open.push_back({start, start, s.children.size(), object});
        } else if (Status written = write_leaf(out, v, utf8); !written) {
            return written;
        }
        // Close what is finished, then step to the next member or item.
        for (;;) {
            if (s.open.empty()) return {};
            Scratch::Open& top = s.open.back();
            if (top.next == top.end) {
                out.put(top.object ? '}' : ']');
                s.children.resize(top.start);
                s.open.pop_back();
                continue;
            }
            if (top.next != top.start) out.put(',');
            const Child& child = s.children[top.next++];
            if (top.object) {
                write_string(out, child.first, utf8);
                out.put(':');
            }
            v = child.second;
            break;
        }
    }
}

// Past the string literal whose opening quote is at `p`, in text the writer wrote.
const char* past_string(const char* p, const char* end) {
    for (++p;;) {
        const void* quote = std::memchr(p, '"', static_cast<std::size_t>(end - p));
        if (quote == nullptr) return end;
        const char* q = static_cast<const char*>(quote);
        // Escaped when an odd number of backslashes stands before it.
        std::size_t backslashes = 0;
        while (q - backslashes > p && q[-1 - static_cast<std::ptrdiff_t>(backslashes)] == '\\') ++backslashes;
        if (backslashes % 2 == 0) return q + 1;
        p = q + 1;
    }
}

// Past the value that starts at `p`, in text the writer wrote.
const char* past_value(const char* p, const char* end) {
    std::size_t depth = 0;
    while (p < end) {
        switch (*p) {
        case '"':
            p = past_string(p, end);
            if (depth == 0) return p;
            continue;
        case '{':
        case '[': ++depth; break;
        case '}':
        case ']':
            if (depth == 0) return p;
            if (--depth == 0) return p + 1;
            break;
        case ',':
            if (depth == 0) return p;
            break;
        default: break;
        }
        ++p;
    }
    return p;
}

// The string of a literal the writer wrote, quotes included.
std::string unescaped(std::string_view literal) {
    std::string out;
    const char* p = literal.data() + 1;
    const char* end = literal.data() + literal.size() - 1;
    auto hex4 = [&](const char* at, char32_t& unit) {
        if (end - at < 4) return false;
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = text::hex_digit(at[i]);
            if (digit < 0) return false;
            unit = unit << 4 | static_cast<char32_t>(digit);
        }
        return true;
    };
    while (p < end) {
        const char* run = p;
        while (p < end && *p != '\\') ++p;
        out.append(run, p);
        if (p + 1 >= end) break;
        const char c = p[1];
        p += 2;
        switch (c) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            char32_t unit;
            if (!hex4(p, unit)) break;
            p += 4;
            char32_t low;
            if (unit >= 0xD800 && unit < 0xDC00 && end - p >= 6 && p[0] == '\\' && p[1] == 'u' && hex4(p + 2, low) &&
                low >= 0xDC00 && low < 0xE000) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                p += 6;
            }
            text::append_utf8(out, unit);
            break;
        }
        default: out += c;  // \" \\ \/
        }
    }
    return out;
}

}  // namespace

Result<FreeForm> FreeForm::of(const Node& value) {
    if (value.absent() || value.is_null()) return FreeForm();
    // A tree may hold a number beyond the double range anywhere; the failure names the
    // first in the text's order, whatever order the members are written in.
    if (const std::string_view beyond = value.number_beyond_range(); !beyond.empty()) {
        return Error{beyond_range(beyond)};
    }
    Scratch& s = scratch();
    s.out.clear();
    // A reader's strings are valid UTF-8, and the text is checked once to hold it.
    Status written = write_checked_once(s.out, [&](Utf8 utf8, bool&) { return write_node(s.out, value, utf8, s); });
    FreeForm held(std::string(written ? s.out.view() : std::string_view()));
    trim(s);
    if (!written) return written.error();
    return held;
}

Result<FreeForm> FreeForm::of(const Value& tree) {
    if (tree.is_null()) return FreeForm();
    std::string text;
    if (Status written = write(text, tree); !written) return written.error();
    return FreeForm(std::move(text));
}

std::optional<std::string> FreeForm::string_member(std::string_view name) const {
    if (!is_object()) return std::nullopt;
    // The name as the writer writes it: a member's name in the text is the same bytes.
    std::string key;
    write_string(key, name);
    const char* p = text_.data() + 1;
    const char* end = text_.data() + text_.size();
    while (p < end && *p == '"') {
        const char* key_end = past_string(p, end);
        const char* value = key_end + 1;  // past the colon
        if (value >= end) break;
        const char* value_end = past_value(value, end);
        if (std::string_view(p, static_cast<std::size_t>(key_end - p)) == key) {
            if (*value != '"') return std::nullopt;
            return unescaped(std::string_view(value, static_cast<std::size_t>(value_end - value)));
        }
        p = value_end < end && *value_end == ',' ? value_end + 1 : value_end;
    }
    return std::nullopt;
}

void indent(std::string& text, std::string_view compact) {
    Buffer out;
    std::size_t depth = 0;
    auto newline = [&] {
        const std::size_t spaces = 2 * depth;
        char* to = out.room(spaces + 1);
        *to++ = '\n';
        out.advance(std::fill_n(to, spaces, ' '));
    };
    const char* p = compact.data();
    const char* end = p + compact.size();
    while (p < end) {
        const char* run = p;
        while (p < end && *p != '"' && *p != '{' && *p != '[' && *p != '}' && *p != ']' && *p != ',' && *p != ':') ++p;
        out.put(std::string_view(run, static_cast<std::size_t>(p - run)));
        if (p == end) break;
        switch (const char c = *p) {
        case '"': {
            const char* after = past_string(p, end);
            out.put(std::string_view(p, static_cast<std::size_t>(after - p)));
            p = after;
            continue;
        }
        case '{':
        case '[':
            // An empty object or list stays as it is.
            if (p + 1 < end && p[1] == (c == '{' ? '}' : ']')) {
                out.put(std::string_view(p, 2));
                p += 2;
                continue;
            }
            out.put(c);
            ++depth;
            newline();
            break;
        case '}':
        case ']':
            if (depth > 0) --depth;
            newline();
            out.put(c);
            break;
        case ',':
            out.put(',');
            newline();
            break;
        default: out.put(": "); break;
        }
        ++p;
    }
    text.append(out.view());
}

}  // namespace vornel::wire
