// Free-form values written straight from what the reader read: the same text as the
// tree of them written, from the fast reader and from the reference reader's tree; the
// indented form; and the one member a value is read for.
#include "wire/free_form.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "wire/testing/oracle.h"
#include "wire/writer.h"

namespace vornel::wire {
namespace {

// What becomes of `text` as a free-form value read by `reader`: its text, or the words
// of the failure.
template <class AnyReader>
std::string held(AnyReader& reader, std::string_view text) {
    auto root = reader.read(text);
    if (!root) return "unread: " + root.error().message;
    auto value = FreeForm::of(*root);
    return value ? std::string(value->text()) : "fails: " + value.error().message;
}

// The same from the tree `parse` builds, written as the tree writer writes it.
std::string from_tree(std::string_view text) {
    auto tree = parse(text);
    if (!tree) return "fails: " + tree.error().message;
    std::string written;
    if (Status s = write(written, *tree); !s) return "unwritable: " + s.error().message;
    return written;
}

FreeForm read_value(std::string_view text) {
    Reader reader;
    auto root = reader.read(text);
    EXPECT_TRUE(root.ok()) << text;
    if (!root) return {};
    auto value = FreeForm::of(*root);
    EXPECT_TRUE(value.ok()) << text;
    return value ? std::move(*value) : FreeForm();
}

TEST(FreeForm, WritesWhatTheTreeWriterWritesFromEitherReader) {
    struct Case {
        const char* text;
        std::string expected;
    };
    const Case cases[] = {
        // Members in byte order of their names, as std::string orders them.
        {R"({"b":1,"a":2,"B":3,"é":4,"":5,"ab":6})", R"({"":5,"B":3,"a":2,"ab":6,"b":1,"é":4})"},
        // A name given twice keeps its later value, wherever the two stand.
        {R"({"a":1,"b":2,"a":{"x":3},"b":[4],"a":[{"y":1,"y":2}]})", R"({"a":[{"y":2}],"b":[4]})"},
        {R"({ "b" : [ 1 , 2 ] , "a" : { } , "c" : [ ] })", R"({"a":{},"b":[1,2],"c":[]})"},
        {R"([{},[[]],{"d":null},true,false,"",0])", R"([{},[[]],{"d":null},true,false,"",0])"},
        // Integers exactly, doubles in the shortest form that reads back.
        {R"([-9223372036854775808,18446744073709551615,18446744073709551616,1.5e300,1e-7,1E2,0.1,-2.50])",
         "[-9223372036854775808,18446744073709551615,18446744073709552000,1.5e+300,1e-7,100,0.1,-2.5]"},
        // An integer -0 is held as -0.0, which writes as -0.
        {R"({"z":-0,"n":[-0,0,-0.0,-0e3]})", R"({"n":[-0,0,-0,-0],"z":-0})"},
        {R"(["<a href=\"x\">&amp;</a>\u2028\u2029\n\t\u0001\u00e9\ud83d\ude00\/\\"])",
         R"(["\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e\u2028\u2029\n\t\u0001é😀/\\"])"},
        // Broken Unicode, in names and strings, read as U+FFFD.
        {"{\"s\":\"a\xFF" "b\",\"\xC3\":\"\\ud800\"}", "{\"s\":\"a\uFFFD" "b\",\"\uFFFD\":\"\uFFFD\"}"},
        {R"("text")", R"("text")"},
        {"null", "null"},
        // A number beyond the double range fails, the first in the text's order.
        {R"({"b":1e400,"a":[-1e999]})", "fails: number overflow parsing '1e400'"},
        {R"([1,{"x":[2,-1e999]}])", "fails: number overflow parsing '-1e999'"},
    };
    for (const Case& c : cases) {
        Reader reader;
        oracle::ReferenceReader reference;
        EXPECT_EQ(held(reader, c.text), c.expected) << c.text;
        EXPECT_EQ(held(reference, c.text), c.expected) << c.text << " (reference)";
        EXPECT_EQ(from_tree(c.text), c.expected) << c.text << " (tree)";
    }
}

// Larger objects are ordered another way than small ones; names given twice still keep
// their later values.
TEST(FreeForm, OrdersALargeObjectAsTheTreeDoes) {
    std::string text = "{";
    for (int i = 40; i-- > 0;) text += "\"m" + std::to_string(i % 13) + "_" + std::to_string(i % 3) + "\":" + std::to_string(i) + ",";
    text += R"("m0_0":"last"})";
    Reader reader;
    EXPECT_EQ(held(reader, text), from_tree(text));
    EXPECT_NE(held(reader, text).find(R"("m0_0":"last")"), std::string::npos);
}

// As deep as the reader reads, and back, without recursion.
TEST(FreeForm, WritesAValueNestedToTheReadersLimit) {
    const std::string text = std::string(max_depth - 2, '[') + R"({"k":[]})" + std::string(max_depth - 2, ']');
    Reader reader;
    EXPECT_TRUE(held(reader, text) == text);
    auto tree = parse(text);
    ASSERT_TRUE(tree.ok());
    std::string indented, expected;
    indent(indented, text);
    ASSERT_TRUE(write_indented(expected, *tree).ok());
    EXPECT_TRUE(indented == expected);
}

TEST(FreeForm, IndentsAsTheTreeWriterDoes) {
    EXPECT_EQ([] {
        std::string out;
        indent(out, read_value(R"({"b":"x","a":[1,{}]})").text());
        return out;
    }(), "{\n  \"a\": [\n    1,\n    {}\n  ],\n  \"b\": \"x\"\n}");
    for (const char* text : {R"({"a":"{[,:]}\"\\","b":[1,{"c":[],"d":{"e":"\\\""}}],"f":{}})", R"("x:,")", "1",
                             "[]", "{}", "null", R"([[],[{}],"]"])"}) {
        auto tree = parse(text);
        ASSERT_TRUE(tree.ok()) << text;
        std::string indented, expected;
        indent(indented, read_value(text).text());
        ASSERT_TRUE(write_indented(expected, *tree).ok());
        EXPECT_EQ(indented, expected) << text;
    }
}

TEST(FreeForm, ReadsAStringMemberByItsExactName) {
    struct Case {
        const char* text;
        const char* name;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {R"({"id":"p\"1<\u2028é\ud83d\ude00\n\\"})", "id", "p\"1<\u2028é😀\n\\"},
        {R"({"x":"\\","id":"y","z":"\"id\":"})", "id", "y"},
        {R"({"a\"b":"x","id":"y"})", "a\"b", "x"},
        {R"({"id":"a","id":"b"})", "id", "b"},
        {R"({"id":""})", "id", ""},
        {R"({"id":42})", "id", std::nullopt},
        {R"({"id":null})", "id", std::nullopt},
        {R"({"a":{"id":"x"},"b":["id","y"],"c":"id"})", "id", std::nullopt},
        {R"({"ids":"x","i":"y","ID":"z"})", "id", std::nullopt},
        {R"(["id","x"])", "id", std::nullopt},
        {"null", "id", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(read_value(c.text).string_member(c.name), c.expected) << c.text;
}

TEST(FreeForm, TellsNullAndEmptyApart) {
    EXPECT_TRUE(FreeForm().is_null());
    EXPECT_EQ(FreeForm().text(), "null");
    for (const char* text : {"{}", "[]", "null"}) EXPECT_TRUE(read_value(text).empty()) << text;
    for (const char* text : {R"({"a":1})", "[0]", R"("")"}) EXPECT_FALSE(read_value(text).empty()) << text;
    EXPECT_TRUE(read_value("{}").is_object());
    EXPECT_FALSE(read_value("[]").is_object());
}

// A value built in code is written as the tree writer writes it, or fails as it does.
TEST(FreeForm, HoldsAValueBuiltInCodeAsItsText) {
    auto built = FreeForm::of(Value::object({{"z", 1}, {"a", "\xFF<"}}));
    ASSERT_TRUE(built.ok());
    EXPECT_EQ(built->text(), R"({"a":"\ufffd\u003c","z":1})");
    EXPECT_TRUE(FreeForm::of(Value()).value().is_null());
    EXPECT_FALSE(FreeForm::of(Value::array({std::numeric_limits<double>::infinity()})).ok());
}

}  // namespace
}  // namespace vornel::wire
