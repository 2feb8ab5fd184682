// The string writer on every path: the scalar writer, which is the definition, and each
// block-scan kernel the build compiles, with the UTF-8 checked as it is written and, for
// valid text, taken as valid. All of them must write the same bytes.
#include "wire/escape.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "wire/block_scan.h"

namespace vornel::wire {
namespace {

struct StringWriter {
    std::string name;
    std::function<void(Buffer&, std::string_view)> write;
    bool valid_text_only;  // takes the UTF-8 to be valid
};

std::vector<StringWriter> string_writers() {
    std::vector<StringWriter> writers{{"scalar", write_string_scalar, false}};
    std::apply(
        [&](auto... kernel) {
            auto add = [&](auto k) {
                using Kernel = decltype(k);
                writers.push_back({std::string(Kernel::name) + " checked",
                                   [](Buffer& out, std::string_view s) { write_string_with<Kernel>(out, s, Utf8::checked); },
                                   false});
                writers.push_back({std::string(Kernel::name) + " assumed",
                                   [](Buffer& out, std::string_view s) { write_string_with<Kernel>(out, s, Utf8::assumed); },
                                   true});
            };
            (add(kernel), ...);
        },
        Kernels{});
    return writers;
}

std::string written(const StringWriter& writer, std::string_view s) {
    Buffer out;
    writer.write(out, s);
    return std::string(out.view());
}

bool valid(std::string_view s) { return valid_utf8(s); }

// Every byte value in every lane of a block, and blocks mixing the bytes the kernels
// test for (a carry in a word-wise kernel would mark the byte above a hit), against
// `must_look_at` byte by byte.
TEST(BlockScan, EachKernelMarksExactlyTheBytesToLookAt) {
    std::vector<std::string> blocks;
    for (int c = 0; c < 256; ++c) {
        for (int lane = 0; lane < 16; ++lane) {
            std::string block(16, 'a');
            block[lane] = static_cast<char>(c);
            blocks.push_back(block);
        }
    }
    const unsigned char mixed[] = {0x00, 0x01, 0x1F, 0x20, '"', '!', '\\', '[', '<', '=', '>', '&', '%', 0x7F,
                                   0x80, 0x9F, 0xE1, 0xE2, 0xE3, 0xFE, 0xFF, 'a'};
    std::uint32_t state = 7;
    for (int i = 0; i < 20000; ++i) {
        std::string block(16, ' ');
        for (char& c : block) c = static_cast<char>(mixed[((state = state * 1664525u + 1013904223u) >> 8) % std::size(mixed)]);
        blocks.push_back(block);
    }
    auto expected = [](const std::string& block, Scan scan) {
        unsigned hits = 0;
        for (int i = 0; i < 16; ++i) hits |= unsigned{must_look_at(static_cast<unsigned char>(block[i]), scan)} << i;
        return hits;
    };
    std::apply(
        [&](auto... kernel) {
            auto check = [&](auto k) {
                using Kernel = decltype(k);
                for (const std::string& block : blocks) {
                    const auto b = Kernel::load(block.data());
                    ASSERT_EQ(Kernel::template look_at<Scan::ascii>(b), expected(block, Scan::ascii)) << Kernel::name;
                    ASSERT_EQ(Kernel::template look_at<Scan::valid_utf8>(b), expected(block, Scan::valid_utf8))
                        << Kernel::name;
                    char stored[16];
                    Kernel::store(stored, b);
                    ASSERT_EQ(std::string(stored, 16), block) << Kernel::name;
                }
            };
            (check(kernel), ...);
        },
        Kernels{});
}

struct Case {
    const char* in;
    const char* out;
};

// Each byte that needs an escape, at every place in text long and short, ASCII and CJK,
// across the blocks the writer scans at once and at the very end; and after a broken byte
// that sends the writer down its slower path.
TEST(StringWriter, EscapesWhereverTheByteFalls) {
    const Case escapes[] = {
        {"\"", "\\\""}, {"\\", "\\\\"}, {"<", "\\u003c"}, {">", "\\u003e"}, {"&", "\\u0026"},
        {"\n", "\\n"}, {"\x01", "\\u0001"}, {"\x1f", "\\u001f"},
        {"\xE2\x80\xA8", "\\u2028"}, {"\xE2\x80\xA9", "\\u2029"},
        {"\xFF", "\\ufffd"}, {"\xE4\xB8", "\\ufffd\\ufffd"}, {"\xE2\x80", "\\ufffd\\ufffd"},
        {"\xF0\x9F\x98", "\\ufffd\\ufffd\\ufffd"},  // cut short, where the next character starts
        // written as they are
        {" ", " "}, {"\x7f", "\x7f"}, {"\xE2\x80\x94", "\xE2\x80\x94"}, {"\xE2\x80\xAA", "\xE2\x80\xAA"},
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
    };
    const std::string texts[] = {
        "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOP",
        "儿童保温杯春季上新，主图突出一键弹盖与防漏，",
        "short",
        "保温",
    };
    const std::pair<std::string, std::string> leads[] = {{"", ""}, {"\xFF", "\\ufffd"}};
    for (const StringWriter& writer : string_writers()) {
        for (const auto& [lead, lead_written] : leads) {
            for (const std::string& text : texts) {
                for (std::size_t at = 0; at <= text.size(); ++at) {
                    for (const Case& c : escapes) {
                        // Cut the text at a character boundary at or after `at`.
                        std::size_t cut = at;
                        while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
                        std::string in = lead + text.substr(0, cut) + c.in + text.substr(cut);
                        if (writer.valid_text_only && !valid(in)) continue;
                        EXPECT_EQ(written(writer, in),
                                  "\"" + lead_written + text.substr(0, cut) + c.out + text.substr(cut) + "\"")
                            << writer.name << ": at " << cut << " in " << in;
                    }
                }
            }
        }
    }
}

// Strings of every length up to a few blocks, of pieces that need an escape and pieces
// that do not, some with broken bytes: each writer writes what the scalar writer writes.
TEST(StringWriter, EveryPathWritesWhatTheScalarWriterWrites) {
    const std::string_view pieces[] = {
        "a", "xyz0", "\"", "\\", "<", ">", "&", "\n", "\x01", "\x7f", "中", "文字",
        "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\x94", "\xE2", "\xF0\x9F\x98\x80",
        "\xFF", "\xE4\xB8", "\xED\xA0\x80",  // broken: "\xE2" and these
    };
    const std::vector<StringWriter> writers = string_writers();
    std::uint32_t state = 1;
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        for (std::uint32_t n = next() >> 26; n > 0; --n) text += pieces[(next() >> 8) % std::size(pieces)];
        const std::string expected = written(writers[0], text);
        for (const StringWriter& writer : writers) {
            if (writer.valid_text_only && !valid(text)) continue;
            ASSERT_EQ(written(writer, text), expected) << writer.name << ": " << text;
        }
    }
}

}  // namespace
}  // namespace vornel::wire
