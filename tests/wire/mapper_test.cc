/*
 * Round-trips two small record types through the mapper and checks the exact text and failure
 * messages. Each record has a describe function that names its fields once, and encoding and
 * decoding both run through it, so the names and their order cannot differ between the two
 * directions. Most tests decode from a parsed tree through the read helper. The ones that call
 * parse_into go from text through a Reader, which reaches cases where the tree parser would
 * already have failed.
 */
#include "wire/mapper.h"

#include <gtest/gtest.h>

#include <limits>

namespace vornel::wire {
namespace {

struct Inner {
    std::int64_t number = 0;
    std::string name;
};

// The fields are passed by mutable reference so that one function can serve both writing and
// reading. A zero number is still written, while an empty name is left out.
template <class M>
void describe(M& m, Inner& r) {
    m("number", r.number);
    m.omit_empty("name", r.name);
}

struct Outer {
    std::string text;
    bool flag = false;
    double ratio = 0;
    std::vector<Inner> items;
    // Keeps an absent list apart from an empty one: absent writes null, present but empty writes
    // [].
    std::optional<std::vector<std::string>> tags;
    std::optional<Inner> extra;
    Value free;
    FreeForm held;
};

template <class M>
void describe(M& m, Outer& r) {
    m("text", r.text);
    m.omit_empty("flag", r.flag);
    m.omit_empty("ratio", r.ratio);
    m("items", r.items);
    m("tags", r.tags);
    m.omit_empty("extra", r.extra);
    m.omit_empty("free", r.free);
    m.omit_empty("held", r.held);
}

// Failures of parsing and of decoding come back the same way. Decoding starts from a default
// record, so members missing from the text keep their defaults.
Result<Outer> read(std::string_view json) {
    auto v = parse(json);
    if (!v) return v.error();
    Outer out;
    if (Status s = decode(*v, out); !s) return s.error();
    return out;
}

TEST(Mapper, WritesFieldsInDeclaredOrderAndOmitsEmptyOnes) {
    Outer r;
    std::string out;
    ASSERT_TRUE(encode(out, r).ok());
    EXPECT_EQ(out, R"({"text":"","items":[],"tags":null})");

    r.text = "<x>";
    r.flag = true;
    r.ratio = 0.4;
    r.items = {{1, ""}, {2, "b"}};
    r.tags = std::vector<std::string>{};
    // A present optional is not empty even when its record is all zeros, so this writes
    // {"number":0}.
    r.extra = Inner{};
    // Members of a free-form value come out in byte order of their names, so "a" precedes "z",
    // unlike record fields, which keep the order of describe.
    r.free = Value::object({{"z", 1}, {"a", 2}});
    r.held = FreeForm::of(Value::object({{"y", "<"}})).value();
    out.clear();
    ASSERT_TRUE(encode(out, r).ok());
    EXPECT_EQ(out, R"({"text":"\u003cx\u003e","flag":true,"ratio":0.4,"items":[{"number":1},)"
                   R"({"number":2,"name":"b"}],"tags":[],"extra":{"number":0},"free":{"a":2,"z":1},)"
                   R"("held":{"y":"\u003c"}})");
    r.held = FreeForm::of(Value::object()).value();  // empty, so left out
    out.clear();
    ASSERT_TRUE(encode(out, r).ok());
    EXPECT_EQ(out.find("held"), std::string::npos) << out;
}

TEST(Mapper, ReadsByTheHostsRules) {
    auto r = read(R"({"TEXT":"t","unknown":[1],"items":[null,{"Number":5}],"tags":null,
                      "extra":{"number":-3},"free":{"k":[1]},"Held":{"k":[1,{"b":2,"a":1}]}})");
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->text, "t");                 // case-insensitive match
    ASSERT_EQ(r->items.size(), 2u);          // null element reads as a zero record
    EXPECT_EQ(r->items[1].number, 5);
    EXPECT_FALSE(r->tags.has_value());       // null leaves the field absent
    EXPECT_EQ(r->extra->number, -3);
    EXPECT_EQ(r->free["k"][0], 1);
    EXPECT_EQ(r->held.text(), R"({"k":[1,{"a":1,"b":2}]})");
    EXPECT_TRUE(read("null").ok());
}

TEST(Mapper, FailsOnMembersOfTheWrongTypeNamingThem) {
    // Each pair holds a text and the quoted path its message must contain. 1e3 is refused although
    // it equals 1000, because an exponent makes it a double; 9223372036854775808 is one above the
    // signed 64-bit maximum.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"text":5})", "\"text\""},
        {R"({"items":{}})", "\"items\""},
        {R"({"items":[{"number":"1"}]})", "\"items[0].number\""},
        {R"({"items":[{},{"number":1.5}]})", "\"items[1].number\""},
        {R"({"items":[{"number":1e3}]})", "\"items[0].number\""},
        {R"({"items":[{"number":9223372036854775808}]})", "\"items[0].number\""},
        {R"({"flag":"true"})", "\"flag\""},
        {R"({"free":[1]})", "\"free\""},
        {R"({"held":"{}"})", "\"held\""},
        {R"({"extra":[]})", "\"extra\""},
        {R"([])", ""},
        {R"("text")", ""},
    };
    for (const auto& [json, member] : cases) {
        auto r = read(json);
        ASSERT_FALSE(r.ok()) << json;
        // An empty path is found in any message, so the two root cases check only that decoding
        // fails.
        EXPECT_NE(r.error().message.find(member), std::string::npos) << r.error().message;
    }
    // A free-form value that cannot be a tree fails where it stands.
    Reader reader;
    Outer out;
    // The read helper would not do here: parse refuses 1e999 for the whole text before any field
    // is reached, so no member could be named.
    const Status beyond = parse_into(reader, R"({"text":"t","held":{"x":1e999}})", out);
    ASSERT_FALSE(beyond.ok());
    EXPECT_EQ(beyond.error().message, "number overflow parsing '1e999' at \"held\"");
}

// A value written ahead goes into a text as the same bytes as the value in place: the
// writer's escaping, invalid UTF-8 replaced, a failure to write it failing the text.
TEST(Mapper, WritesAnEncodedValueAsTheValueInPlace) {
    struct Case {
        const char* name;
        Outer value;
    };
    Outer escaped;
    escaped.text = "<\xE2\x80\xA8\"\n>";
    escaped.items = {{7, "\xFF"}};  // invalid UTF-8
    escaped.free = Value::object({{"b", {1, "\xC3"}}, {"a", nullptr}});
    Outer unwritable;
    // Infinity has no JSON form. Constructing an Encoded from this record reports nothing; the
    // failure surfaces when the text holding it is encoded.
    unwritable.ratio = std::numeric_limits<double>::infinity();
    const Case cases[] = {{"empty", Outer{}}, {"escaped", escaped}, {"unwritable", unwritable}};
    for (const Case& c : cases) {
        // Two copies in each list put the value inside a larger text, with a separator between
        // elements; the value on its own is compared further down.
        struct Holder {
            std::vector<Outer> in_place;
            std::vector<Encoded<Outer>> ahead;
        } holder{{c.value, c.value}, {Encoded<Outer>(c.value), Encoded<Outer>(c.value)}};
        std::string in_place, ahead;
        const Status wrote_in_place = encode(in_place, holder.in_place);
        const Status wrote_ahead = encode(ahead, holder.ahead);
        ASSERT_EQ(wrote_ahead.ok(), wrote_in_place.ok()) << c.name;
        if (!wrote_in_place) {
            EXPECT_EQ(wrote_ahead.error().message, wrote_in_place.error().message) << c.name;
            continue;
        }
        EXPECT_EQ(ahead, in_place) << c.name;
        // Equal texts could both carry the broken bytes, so validity is checked separately.
        EXPECT_TRUE(valid_utf8(ahead)) << c.name;
        std::string alone, alone_in_place;
        ASSERT_TRUE(encode(alone, Encoded<Outer>(c.value)).ok() && encode(alone_in_place, c.value).ok()) << c.name;
        EXPECT_EQ(alone, alone_in_place) << c.name;

        // Read back, each is what the same text read as plain records.
        std::vector<Encoded<Outer>> read_back;
        std::vector<Outer> read_plain;
        Reader reader;
        ASSERT_TRUE(parse_into(reader, ahead, read_back).ok() && parse_into(reader, ahead, read_plain).ok()) << c.name;
        ASSERT_EQ(read_back.size(), 2u) << c.name;
        // Compared with the plain record as read, not with the original, whose invalid bytes have
        // become U+FFFD by now.
        EXPECT_EQ(read_back[1].text(), Encoded<Outer>(read_plain[1]).text()) << c.name;
        EXPECT_EQ(read_back[1].value().items.size(), c.value.items.size()) << c.name;
    }
}

}  // namespace
}  // namespace vornel::wire
