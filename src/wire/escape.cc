#include "wire/escape.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "base/text.h"
#include "wire/block_scan.h"
#include "wire/unicode.h"

namespace vornel::wire {
namespace {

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

// Writes the string from `i` on one sequence at a time, each byte that starts no valid
// sequence as \ufffd. `run` is where the part not yet copied starts; the opening quote
// is written. Every other path of the writer writes what this writes.
void escape_by_sequence(Buffer& out, std::string_view s, std::size_t run, std::size_t i) {
    auto flush = [&] { out.put(s.substr(run, i - run)); };
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (escaped_ascii(c)) {
                flush();
                escape_ascii(out, c);
                run = i + 1;
            }
            ++i;
            continue;
        }
        const char* p = s.data() + i;
        const std::size_t left = s.size() - i;
        if (std::string_view separator = line_separator_escape(p, left); !separator.empty()) {
            flush();
            out.put(separator);
            run = i += 3;
            continue;
        }
        int len = plain_three_byte(p, left);
        char32_t cp;
        if (len == 0) len = text::decode_utf8(s.substr(i), cp);
        if (len != 0) {
            i += static_cast<std::size_t>(len);
            continue;
        }
        flush();
        out.put("\\ufffd");
        run = ++i;
    }
    flush();
}

// From the first non-ASCII byte on, a string shorter than this is written one sequence
// at a time; a longer one is checked whole (with SIMD, where simdjson is linked) and then
// scanned, which costs less once the check's own setup is paid.
constexpr std::ptrdiff_t checked_whole = 16;

// Sixteen bytes: the `left` (fewer) at `p` and spaces after them, which need nothing.
template <class Kernel>
[[gnu::always_inline]] inline typename Kernel::Block load_short(const char* p, std::size_t left) {
    char block[16];
    std::memset(block, ' ', sizeof block);
    std::memcpy(block, p, left);
    return Kernel::load(block);
}

// The first byte in [p, end) that the writer must look at, or `end`; the string starts
// at `begin`. Sixteen bytes at a time, since most text needs no escape at all.
template <class Kernel, Scan scan>
const char* next_to_look_at(const char* begin, const char* p, const char* end) {
    for (; end - p >= 16; p += 16) {
        if (unsigned hits = Kernel::template look_at<scan>(Kernel::load(p))) return p + std::countr_zero(hits);
    }
    if (p == end) return end;
    // The last few bytes: the string's last sixteen, with those already looked at
    // shifted out, or a copy in a block of spaces.
    const auto left = static_cast<unsigned>(end - p);
    const unsigned hits = end - begin >= 16
                              ? Kernel::template look_at<scan>(Kernel::load(end - 16)) >> (16 - left)
                              : Kernel::template look_at<scan>(load_short<Kernel>(p, left));
    return hits != 0 ? p + std::countr_zero(hits) : end;
}

// Writes a string shorter than a block whose UTF-8 is taken to be valid, quotes
// included, when it has no byte to look at; false, having written nothing, when it
// has one. The bytes are loaded and stored in two overlapping pieces, so that the block
// looked at holds only the string's bytes (some twice) and spaces.
template <class Kernel>
[[gnu::always_inline]] inline bool write_short_plain(Buffer& out, std::string_view s) {
    const char* p = s.data();
    const std::size_t n = s.size();
    constexpr std::uint32_t spaces = 0x20202020;
    std::uint64_t head8 = 0, tail8 = 0;
    std::uint32_t head4 = 0, tail4 = 0;
    typename Kernel::Block block;
    if (n >= 8) {
        std::memcpy(&head8, p, 8);
        std::memcpy(&tail8, p + n - 8, 8);
        block = Kernel::from_words(head8, tail8);
    } else if (n >= 4) {
        std::memcpy(&head4, p, 4);
        std::memcpy(&tail4, p + n - 4, 4);
        block = Kernel::from_words(head4, tail4, spaces, spaces);
    } else if (n != 0) {
        head4 = spaces & 0xFF000000u;
        head4 |= static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[n / 2]) << 8 |
                 static_cast<std::uint32_t>(static_cast<unsigned char>(p[n - 1])) << 16;
        block = Kernel::from_words(head4, spaces, spaces, spaces);
    } else {
        block = Kernel::from_words(spaces, spaces, spaces, spaces);
    }
    if (Kernel::template look_at<Scan::valid_utf8>(block) != 0) return false;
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
template <class Kernel>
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
            const auto block = Kernel::load(p);
            Kernel::store(to, block);
            hits = Kernel::template look_at<Scan::valid_utf8>(block);
            step = 16;
        } else {
            // The last few bytes: the string's last sixteen, those already copied stored
            // again over themselves and shifted out of the look, where that is all a
            // copy of the text; else the few in a block of spaces.
            step = static_cast<std::size_t>(end - p);
            if (end - run >= 16) {
                const auto block = Kernel::load(end - 16);
                Kernel::store(to + step - 16, block);
                hits = Kernel::template look_at<Scan::valid_utf8>(block) >> (16 - step);
            } else {
                const auto block = load_short<Kernel>(p, step);
                Kernel::store(to, block);
                hits = Kernel::template look_at<Scan::valid_utf8>(block);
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
        const std::string_view separator = line_separator_escape(p, static_cast<std::size_t>(end - p));
        if (static_cast<unsigned char>(*p) == 0xE2 && separator.empty()) {
            // Another character led by E2, copied with its block.
            ++p;
            ++to;
            continue;
        }
        out.advance(to);
        if (!separator.empty()) {
            out.put(separator);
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

template <class Kernel>
[[gnu::noinline]] void write_escaped(Buffer& out, std::string_view s, Utf8 utf8) {
    if (utf8 == Utf8::assumed) return write_valid_escaped<Kernel>(out, s);
    const char* const begin = s.data();
    const char* const end = begin + s.size();
    const char* run = begin;  // the start of what is not yet copied
    const char* p = begin;
    auto copy_run = [&] { out.put(std::string_view(run, static_cast<std::size_t>(p - run))); };
    out.put('"');
    for (;;) {
        p = next_to_look_at<Kernel, Scan::ascii>(begin, p, end);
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
    while ((p = next_to_look_at<Kernel, Scan::valid_utf8>(begin, p, end)) != end) {
        if (static_cast<unsigned char>(*p) != 0xE2) {
            copy_run();
            escape_ascii(out, static_cast<unsigned char>(*p));
            run = ++p;
        } else if (std::string_view separator = line_separator_escape(p, static_cast<std::size_t>(end - p));
                   !separator.empty()) {
            copy_run();
            out.put(separator);
            run = p += 3;
        } else {
            ++p;
        }
    }
    copy_run();
    out.put('"');
}

}  // namespace

void write_string_scalar(Buffer& out, std::string_view text) {
    out.put('"');
    escape_by_sequence(out, text, 0, 0);
    out.put('"');
}

template <class Kernel>
void write_string_with(Buffer& out, std::string_view text, Utf8 utf8) {
    // Most strings are short and need no escape: written at once, without the set-up
    // of the general path.
    if (utf8 == Utf8::assumed && text.size() < 16 && write_short_plain<Kernel>(out, text)) return;
    write_escaped<Kernel>(out, text, utf8);
}

void write_string(Buffer& out, std::string_view text, Utf8 utf8) { write_string_with<NativeKernel>(out, text, utf8); }

// Every kernel of the build (block_scan.h's `Kernels`), for the checks that hold each
// against the scalar writer.
template void write_string_with<PortableKernel>(Buffer&, std::string_view, Utf8);
#if VORNEL_WIRE_SSE2
template void write_string_with<Sse2Kernel>(Buffer&, std::string_view, Utf8);
#elif VORNEL_WIRE_NEON
template void write_string_with<NeonKernel>(Buffer&, std::string_view, Utf8);
#endif

}  // namespace vornel::wire
