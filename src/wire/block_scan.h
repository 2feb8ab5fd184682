// The string writer's block scan: which of sixteen bytes the writer must stop at, one
// kernel per instruction set. `must_look_at` is the definition, byte by byte; each
// kernel only answers it for a whole block at once, and the writer's tests and the
// differential fuzz target hold every kernel of the build against it. Nothing here
// escapes anything (escape.h does). Internal to src/wire, its tests and fuzzers.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <tuple>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VORNEL_WIRE_SSE2 1
#elif defined(__aarch64__) && defined(__ARM_NEON) && !defined(__ARM_BIG_ENDIAN)
#include <arm_neon.h>
#define VORNEL_WIRE_NEON 1
#endif

namespace vornel::wire {

// An ASCII byte the writer escapes: control characters, the quote and the backslash, and
// the three that HTML treats specially.
constexpr bool escaped_ascii(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&';
}

// What the writer stops at in a string: the ASCII bytes it escapes and, where the text
// is known to be valid UTF-8, E2, which leads U+2028 and U+2029; or, before that is known,
// any non-ASCII byte.
enum class Scan { ascii, valid_utf8 };

constexpr bool must_look_at(unsigned char c, Scan scan) {
    return escaped_ascii(c) || (scan == Scan::ascii ? c >= 0x80 : c == 0xE2);
}

// A kernel has a Block of sixteen bytes, `load` and `store` of one, `from_words` (a block
// of two 8-byte or four 4-byte words as memcpy fills them; the writer asks only whether
// any byte of such a block is one to look at) and `look_at<Scan>`: bit i set where byte i
// must be looked at.

// Eight bytes at a time in plain integers, for any architecture.
struct PortableKernel {
    static constexpr const char* name = "portable";

    // Bytes 0-7 and 8-15, byte i of each in bits 8i to 8i+7.
    struct Block {
        std::uint64_t lo, hi;
    };

    static Block load(const char* p) {
        std::uint64_t lo, hi;
        std::memcpy(&lo, p, 8);
        std::memcpy(&hi, p + 8, 8);
        return from_words(lo, hi);
    }
    static void store(char* p, Block b) {
        const std::uint64_t lo = little_endian(b.lo), hi = little_endian(b.hi);
        std::memcpy(p, &lo, 8);
        std::memcpy(p + 8, &hi, 8);
    }
    static Block from_words(std::uint64_t lo, std::uint64_t hi) { return {little_endian(lo), little_endian(hi)}; }
    static Block from_words(std::uint32_t w0, std::uint32_t w1, std::uint32_t w2, std::uint32_t w3) {
        return {w0 | std::uint64_t{w1} << 32, w2 | std::uint64_t{w3} << 32};
    }

    template <Scan scan>
    static unsigned look_at(Block b) {
        return word_hits<scan>(b.lo) | word_hits<scan>(b.hi) << 8;
    }

private:
    static constexpr std::uint64_t ones = 0x0101010101010101ull;
    static constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    static constexpr std::uint64_t highs = 0x8080808080808080ull;

    static constexpr std::uint64_t little_endian(std::uint64_t w) {
        if constexpr (std::endian::native == std::endian::little) return w;
        std::uint64_t swapped = 0;
        for (int i = 0; i < 8; ++i, w >>= 8) swapped = swapped << 8 | (w & 0xFF);
        return swapped;
    }

    // The top bit of each byte of `w` that is zero, exactly: no carry crosses a byte, so
    // a hit never marks the byte above it (the writer shifts looked-at bytes out).
    static constexpr std::uint64_t zero_bytes(std::uint64_t w) { return ~(((w & low7) + low7) | w) & highs; }

    template <Scan scan>
    static unsigned word_hits(std::uint64_t w) {
        auto is = [&](unsigned char c) { return zero_bytes(w ^ (ones * c)); };
        // Below 0x20: under 0x80, and adding 0x60 to the low seven bits sets no top bit.
        const std::uint64_t control = ~(((w & low7) + ones * 0x60) | w) & highs;
        const std::uint64_t hits = is('"') | is('\\') | is('<') | is('>') | is('&') | control |
                                   (scan == Scan::ascii ? w & highs : is(0xE2));
        // Each byte's top bit gathered into one bit per byte, byte 0 lowest.
        return static_cast<unsigned>(((hits >> 7) * 0x0102040810204080ull) >> 56);
    }
};

#if VORNEL_WIRE_SSE2

struct Sse2Kernel {
    static constexpr const char* name = "sse2";
    using Block = __m128i;

    static Block load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(char* p, Block b) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), b); }
    static Block from_words(std::uint64_t lo, std::uint64_t hi) {
        return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
    }
    static Block from_words(std::uint32_t w0, std::uint32_t w1, std::uint32_t w2, std::uint32_t w3) {
        return _mm_set_epi32(static_cast<int>(w3), static_cast<int>(w2), static_cast<int>(w1), static_cast<int>(w0));
    }

    template <Scan scan>
    [[gnu::always_inline]] static unsigned look_at(Block b) {
        auto is = [&](char c) { return _mm_cmpeq_epi8(b, _mm_set1_epi8(c)); };
        const __m128i last_control = _mm_set1_epi8(0x1F);
        __m128i hits =
            _mm_or_si128(_mm_or_si128(_mm_or_si128(is('"'), is('\\')), _mm_or_si128(is('<'), is('>'))),
                         _mm_or_si128(is('&'), _mm_cmpeq_epi8(_mm_max_epu8(b, last_control), last_control)));
        // In the ASCII scan the sign bit of each byte is the non-ASCII test.
        hits = _mm_or_si128(hits, scan == Scan::ascii ? b : is(static_cast<char>(0xE2)));
        return static_cast<unsigned>(_mm_movemask_epi8(hits));
    }
};
using NativeKernel = Sse2Kernel;
using Kernels = std::tuple<PortableKernel, Sse2Kernel>;

#elif VORNEL_WIRE_NEON

struct NeonKernel {
    static constexpr const char* name = "neon";
    using Block = uint8x16_t;

    static Block load(const char* p) { return vld1q_u8(reinterpret_cast<const std::uint8_t*>(p)); }
    static void store(char* p, Block b) { vst1q_u8(reinterpret_cast<std::uint8_t*>(p), b); }
    static Block from_words(std::uint64_t lo, std::uint64_t hi) {
        return vreinterpretq_u8_u64(vcombine_u64(vcreate_u64(lo), vcreate_u64(hi)));
    }
    static Block from_words(std::uint32_t w0, std::uint32_t w1, std::uint32_t w2, std::uint32_t w3) {
        const std::uint32_t words[4] = {w0, w1, w2, w3};
        return vreinterpretq_u8_u32(vld1q_u32(words));
    }

    template <Scan scan>
    [[gnu::always_inline]] static unsigned look_at(Block b) {
        auto is = [&](unsigned char c) { return vceqq_u8(b, vdupq_n_u8(c)); };
        uint8x16_t hits = vorrq_u8(vorrq_u8(vorrq_u8(is('"'), is('\\')), vorrq_u8(is('<'), is('>'))),
                                   vorrq_u8(is('&'), vcltq_u8(b, vdupq_n_u8(0x20))));
        hits = vorrq_u8(hits, scan == Scan::ascii ? vcgeq_u8(b, vdupq_n_u8(0x80)) : is(0xE2));
        // Most blocks need nothing; the bit per byte is built only for one that does.
        if (vmaxvq_u8(hits) == 0) return 0;
        static constexpr std::uint8_t bit_of_lane[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
        const uint8x16_t bits = vandq_u8(hits, vld1q_u8(bit_of_lane));
        return vaddv_u8(vget_low_u8(bits)) | static_cast<unsigned>(vaddv_u8(vget_high_u8(bits))) << 8;
    }
};
using NativeKernel = NeonKernel;
using Kernels = std::tuple<PortableKernel, NeonKernel>;

#else

using NativeKernel = PortableKernel;
using Kernels = std::tuple<PortableKernel>;

#endif

}  // namespace vornel::wire
