#include "wire/reader.h"
#include "wire/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

namespace vornel::wire {
namespace {

std::string compact(const Value& v) {
    std::string out;
    EXPECT_TRUE(write(out, v).ok());
    return out;
}

// Reads `in` and writes it back compactly.
std::string round_trip(std::string_view in) {
    auto v = parse(in);
    if (!v) return "error: " + v.error().message;
    return compact(*v);
}

struct Case {
    const char* in;
    const char* out;
};

TEST(JsonRoundTrip, WritesTheHostsConventions) {
    const Case cases[] = {
        // members in byte order of their names; white space dropped
        {R"({ "b":1, "a":2, "B":3, "é":4 })", R"({"B":3,"a":2,"b":1,"é":4})"},
        // HTML-sensitive characters and line separators escaped
        {R"("<a href=x>&amp;</a>")", R"("\u003ca href=x\u003e\u0026amp;\u003c/a\u003e")"},
        {"\"\xE2\x80\xA8|\xE2\x80\xA9\"", R"("\u2028|\u2029")"},
        // control characters: short forms by name, the rest as \u00XX
        {R"("\b\f\n\r\t\u0001\u001f\"\\\/")", R"("\b\f\n\r\t\u0001\u001f\"\\/")"},
        {"\"\x7f\"", "\"\x7f\""},
        // escapes of ordinary characters come back as UTF-8
        {R"("\u4e2d\u6587 \ud83d\ude00")", "\"中文 \xF0\x9F\x98\x80\""},
        // integers exactly, beyond 2^53 too, in both signed and unsigned range
        {"[9007199254740993,-9223372036854775808,18446744073709551615,0,-0]",
         "[9007199254740993,-9223372036854775808,18446744073709551615,0,-0]"},
        // doubles: shortest form, plain decimal between 1e-6 and 1e21
        {"[1.0,1e3,0.2,0.35,1.5e-6,1e-6,123456789.125,1e20]",
         "[1,1000,0.2,0.35,0.0000015,0.000001,123456789.125,100000000000000000000]"},
        {"[1e21,1e-7,1.5e-10,-2.5e300,18446744073709551616]",
         "[1e+21,1e-7,1.5e-10,-2.5e+300,18446744073709552000]"},
        {"[true,false,null,[],{}]", "[true,false,null,[],{}]"},
        // a repeated name keeps the later value
        {R"({"a":1,"a":2})", R"({"a":2})"},
    };
    for (const auto& c : cases) EXPECT_EQ(round_trip(c.in), c.out) << c.in;
}

TEST(JsonRoundTrip, RepairsBrokenUnicodeInsteadOfFailing) {
    const Case cases[] = {
        // each invalid UTF-8 byte reads as U+FFFD
        {"\"a\xFF" "b\"", "\"a\xEF\xBF\xBD" "b\""},
        {"\"\xE4\xB8\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},             // truncated sequence
        {"\"\xC0\xAF\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},             // overlong
        {"\"\xED\xA0\x80\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // encoded surrogate
        {"{\"k\xFF\":1}", "{\"k\xEF\xBF\xBD\":1}"},                   // in a member name too
        // lone surrogates, as a string cut inside a pair leaves them
        {R"("x\ud800")", "\"x\xEF\xBF\xBD\""},
        {R"("\udc00y")", "\"\xEF\xBF\xBDy\""},
        {R"("\ud800\u0041")", "\"\xEF\xBF\xBD" "A\""},
        {R"("\ud800\ud83d\ude00")", "\"\xEF\xBF\xBD\xF0\x9F\x98\x80\""},
        // an escaped backslash is not the start of an escape
        {R"("\\ud800")", R"("\\ud800")"},
    };
    for (const auto& c : cases) EXPECT_EQ(round_trip(c.in), c.out) << c.in;
}

TEST(JsonParse, RejectsWhatIsNotExactlyOneValue) {
    using namespace std::string_view_literals;
    const std::string_view bad[] = {
        "", " ", "\r", "{", "[1,]", "{\"a\":1,}", "01", "1.", ".5", "+1", "NaN", "Infinity",
        "'a'", "{\"a\" 1}", "[1] [2]", "1 x", "\"a\nb\"", "\"\\x\"", "\"\\u12\"", "tru",
        "\xEF\xBB\xBF{}",  // no byte-order mark
        "1e400", "-1e400",  // not finite as a double
        "/* c */ 1",
        "1\0"sv, "[1]\0 x"sv, "\"a\0b\""sv, "\0"sv,  // a NUL byte is not the end of the text
    };
    for (std::string_view in : bad) EXPECT_FALSE(parse(in).ok()) << in;
}

TEST(JsonParse, KeepsTheKindOfEachNumber) {
    using enum Value::value_t;
    struct NumberCase {
        std::string_view in;
        const char* at;  // a JSON pointer to the number
        Value::value_t kind;
    };
    const NumberCase cases[] = {
        {"0", "", number_unsigned},
        {"-0", "", number_float},  // the integer -0 held as -0.0, written back as "-0"
        {"[1,-0]", "/1", number_float},
        {R"({"a":0,"b":-0})", "/a", number_unsigned},
        {R"({"a":0,"b":-0})", "/b", number_float},
        {R"([0,"2026-01-05"])", "/0", number_unsigned},  // "-0" in a string is no number
        {"-0.0", "", number_float},
        {"-1", "", number_integer},
        {"9223372036854775808", "", number_unsigned},
        {"-9223372036854775809", "", number_float},
        {"18446744073709551616", "", number_float},
        {"1E+2", "", number_float},
    };
    for (const auto& c : cases) {
        auto v = parse(c.in);
        ASSERT_TRUE(v.ok()) << c.in;
        EXPECT_EQ(v->at(Value::json_pointer(c.at)).type(), c.kind) << c.in << " at " << c.at;
    }
    EXPECT_TRUE(std::signbit(parse("-0.0")->get<double>()));
    std::string zeros;
    ASSERT_TRUE(write(zeros, *parse(R"([0,-0,-0.0,{"-0":-0}])")).ok());
    EXPECT_EQ(zeros, R"([0,-0,-0,{"-0":-0}])");
}

TEST(JsonParse, LimitsNesting) {
    std::string ok(max_depth, '['), deep(max_depth + 1, '[');
    ok += std::string(max_depth, ']');
    deep += std::string(max_depth + 1, ']');
    EXPECT_TRUE(parse(ok).ok());
    auto v = parse(deep);
    ASSERT_FALSE(v.ok());
    EXPECT_NE(v.error().message.find("depth"), std::string::npos);
    // Far deeper input is refused without exhausting the stack.
    EXPECT_FALSE(parse(std::string(1'000'000, '[')).ok());
}

TEST(JsonWrite, WritesValuesNestedBeyondTheReadersLimit) {
    // Values built in code are not bound by the reader's limit; writing them must not
    // exhaust the stack either.
    constexpr std::size_t depth = 10 * max_depth;
    Value root = Value::array();
    Value* inner = &root;
    for (std::size_t i = 1; i < depth; ++i) inner = &inner->emplace_back(Value::array());
    std::string out;
    ASSERT_TRUE(write(out, root).ok());
    EXPECT_EQ(out, std::string(depth, '[') + std::string(depth, ']'));
}

TEST(JsonWrite, IndentsByTwoSpaces) {
    auto v = parse(R"({"b":[1,{"c":null}],"a":{},"d":[]})");
    ASSERT_TRUE(v.ok());
    std::string out;
    ASSERT_TRUE(write_indented(out, *v).ok());
    EXPECT_EQ(out, "{\n  \"a\": {},\n  \"b\": [\n    1,\n    {\n      \"c\": null\n    }\n  ],\n"
                   "  \"d\": []\n}");
}

// A text whose UTF-8 is checked once, after it is written, is the text checking each
// string as it is written gives: strings of every length up to a few blocks, of pieces
// that need an escape and pieces that do not, half of them with broken bytes too.
TEST(JsonWrite, ChecksTheWholeTextOnceWithTheSameResult) {
    const std::string_view pieces[] = {
        "a", "xyz0", "\"", "\\", "<", ">", "&", "\n", "\x01", "\x7f", "中", "文字",
        "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\x94", "\xF0\x9F\x98\x80",
        "\xFF", "\xE4\xB8", "\xED\xA0\x80",  // broken: the last three
    };
    std::uint32_t state = 1;
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    for (int i = 0; i < 20000; ++i) {
        const std::size_t choices = std::size(pieces) - (i % 2 == 0 ? 3 : 0);
        std::string text;
        for (std::uint32_t n = next() >> 27; n > 0; --n) text += pieces[(next() >> 8) % choices];
        std::string each;
        write_string(each, text);
        std::string once;
        ASSERT_TRUE(write(once, Value(text)).ok());
        ASSERT_EQ(once, each) << text;
    }
}

TEST(JsonWrite, EscapesInvalidUtf8AsReplacementEscape) {
    std::string out;
    write_string(out, "a\xFF\xE2\x80" "b\xEF\xBF\xBD");
    // A broken byte becomes the escape; a real U+FFFD stays as it is.
    EXPECT_EQ(out, "\"a\\ufffd\\ufffd\\ufffdb\xEF\xBF\xBD\"");
}

TEST(JsonWrite, RefusesNonFiniteNumbers) {
    std::string out;
    EXPECT_FALSE(write(out, Value(std::nan(""))).ok());
    EXPECT_FALSE(write_double(out, 1.0 / 0.0 * 1.0).ok());
}

TEST(JsonFindMember, PrefersExactNameThenAnyCase) {
    auto v = parse(R"({"Summary":"upper","summary":"exact","KIND":"k"})");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(find_member(*v, "summary")->get<std::string>(), "exact");
    EXPECT_EQ(find_member(*v, "kind")->get<std::string>(), "k");
    EXPECT_EQ(find_member(*v, "missing"), nullptr);
    auto kelvin = parse("{\"\xE2\x84\xAA" "ey\":1}");  // KELVIN SIGN folds to k
    EXPECT_NE(find_member(*kelvin, "key"), nullptr);
}

}  // namespace
}  // namespace vornel::wire
