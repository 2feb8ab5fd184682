// Records read straight from the fast reader's text against the same records read from
// the reference reader's tree: every rule of the reader (reader.h) and of the decoder
// (mapper.h) must come out the same both ways, failures worded alike.
#include "wire/reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#endif
#include <simdjson.h>

#include "wire/fast_reader.h"
#include "wire/testing/oracle.h"
#include "wire/mapper.h"

namespace vornel::wire {
namespace {

struct Item {
    std::string name;
    std::int64_t count = 0;
    double ratio = 0;
    bool flag = false;
    std::vector<std::string> tags;
    std::optional<std::vector<Item>> items;
    Value extra;
};

template <class M>
void describe(M& m, Item& r) {
    m("name", r.name);
    m("count", r.count);
    m("ratio", r.ratio);
    m("flag", r.flag);
    m("tags", r.tags);
    m("items", r.items);
    m.omit_empty("extra", r.extra);
}

// The record as read, written back, or the failure's words.
struct Read {
    std::string text;
    Value extra;
};

Read read_with(std::string_view json, bool reference) {
    Item item;
    Reader reader;
    const Status read = reference ? oracle::parse_into_reference(json, item) : parse_into(reader, json, item);
    if (!read) return {"refused: " + read.error().message, {}};
    Read out;
    EXPECT_TRUE(encode(out.text, item).ok());
    out.extra = std::move(item.extra);
    return out;
}

// `members` members named m0, m1, ... before `tail`, so that an object is too wide for
// the decoder's index of its members.
std::string wide(int members, const std::string& tail) {
    std::string json = "{";
    for (int i = 0; i < members; ++i) json += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    return json + tail + "}";
}

struct Case {
    std::string json;
    std::string read;  // what the record writes back as, or "refused: " and the words
};

TEST(Reader, DecodesRecordsAsFromTheReferenceTree) {
    const std::string zero = R"({"name":"","count":0,"ratio":0,"flag":false,"tags":[],"items":null})";
    auto with = [&](const std::string& members) { return R"({"name":)" + members; };
    const Case cases[] = {
        // member names: exact first, then any case, the first of those in byte order;
        // a name given twice is its later value
        {R"({"name":"a"})", with(R"("a","count":0,"ratio":0,"flag":false,"tags":[],"items":null})")},
        {R"({"NAME":"b"})", with(R"("b","count":0,"ratio":0,"flag":false,"tags":[],"items":null})")},
        {R"({"Name":"x","name":"y","NAME":"z"})", with(R"("y","count":0,"ratio":0,"flag":false,"tags":[],"items":null})")},
        {R"({"name":"1","name":"2"})", with(R"("2","count":0,"ratio":0,"flag":false,"tags":[],"items":null})")},
        {R"({"nAme":"1","Name":"2","NAME":"3"})", with(R"("3","count":0,"ratio":0,"flag":false,"tags":[],"items":null})")},
        {R"({"NAME":"1","Name":"2","NAME":"3","nAme":"4"})",
         with(R"("3","count":0,"ratio":0,"flag":false,"tags":[],"items":null})")},
        {"{\"tag\xC5\xBF\":[\"long s\"]}", R"({"name":"","count":0,"ratio":0,"flag":false,"tags":["long s"],"items":null})"},
        {wide(20, R"("NAME":"1","Name":"2","NAME":"3","count":7)"),
         with(R"("3","count":7,"ratio":0,"flag":false,"tags":[],"items":null})")},
        {wide(20, R"("name":"x","Name":"y")"), with(R"("x","count":0,"ratio":0,"flag":false,"tags":[],"items":null})")},
        // null leaves a field as it is; an unknown member is passed over
        {R"({"name":null,"tags":null,"other":[{"deep":[1,2]}]})", zero},
        {"null", zero},
        // numbers: exact 64-bit integers, "-0" an integer, any number read as a double
        {R"({"count":-9223372036854775808,"ratio":5})",
         R"({"name":"","count":-9223372036854775808,"ratio":5,"flag":false,"tags":[],"items":null})"},
        {R"({"count":-0,"ratio":-0})", zero},
        {R"({"ratio":18446744073709551616,"count":9223372036854775807})",
         R"({"name":"","count":9223372036854775807,"ratio":18446744073709552000,"flag":false,"tags":[],"items":null})"},
        {R"({"count":9223372036854775808})",
         R"(refused: cannot read number 9223372036854775808 into 64-bit integer at "count")"},
        {R"({"count":18446744073709551616})",
         R"(refused: cannot read number 18446744073709552000 into 64-bit integer at "count")"},
        {R"({"count":1e3})", R"(refused: cannot read number 1000 into 64-bit integer at "count")"},
        {R"({"count":1.5})", R"(refused: cannot read number 1.5 into 64-bit integer at "count")"},
        {R"({"count":"1"})", R"(refused: cannot read string into integer at "count")"},
        {R"({"ratio":true})", R"(refused: cannot read boolean into number at "ratio")"},
        {R"({"flag":1})", R"(refused: cannot read number into boolean at "flag")"},
        // lists and records inside, and where a failure is
        {R"({"tags":["a",null,"b"],"items":[{"name":"i","count":2},null]})",
         R"({"name":"","count":0,"ratio":0,"flag":false,"tags":["a","","b"],"items":[{"name":"i","count":2,)"
         R"("ratio":0,"flag":false,"tags":[],"items":null},{"name":"","count":0,"ratio":0,"flag":false,)"
         R"("tags":[],"items":null}]})"},
        {R"({"items":[{},{"tags":[1]}]})", R"(refused: cannot read number into string at "items[1].tags[0]")"},
        {R"({"tags":{}})", R"(refused: cannot read object into array at "tags")"},
        {"[1]", "refused: cannot read array into object"},
        {R"("x")", "refused: cannot read string into object"},
        // free-form values, "-0" and broken Unicode in them as the reference reads them
        {R"({"extra":{"b":[-0,0,1.5e300],"a":{"A":"\u00e9"}}})",
         R"({"name":"","count":0,"ratio":0,"flag":false,"tags":[],"items":null,"extra":{"a":{"A":"é"},"b":[-0,0,1.5e+300]}})"},
        {R"({"extra":[1]})", R"(refused: cannot read array into object at "extra")"},
        {"{\"name\":\"a\xFF" "b\",\"extra\":{\"k\xFF\":\"\\ud800\"}}",
         "{\"name\":\"a\xEF\xBF\xBD" "b\",\"count\":0,\"ratio\":0,\"flag\":false,\"tags\":[],\"items\":null,"
         "\"extra\":{\"k\xEF\xBF\xBD\":\"\xEF\xBF\xBD\"}}"},
        {"{\"name\":\"\xFF\",\"ratio\":18446744073709551616,\"extra\":{\"z\":\"\\udc00\"}}",
         "{\"name\":\"\xEF\xBF\xBD\",\"count\":0,\"ratio\":18446744073709552000,\"flag\":false,\"tags\":[],\"items\":null,"
         "\"extra\":{\"z\":\"\xEF\xBF\xBD\"}}"},
        // not JSON the worker reads: the reference reader's words
        {"\xEF\xBB\xBF{}", "refused: invalid byte-order mark at the start of JSON text"},
        {std::string(R"({"name":"a")") + '\0' + "}", "refused: invalid character NUL at offset 11"},
        // numbers beyond the double range: refused only where a double must hold them,
        // the first in the text named; one too small is zero
        {R"({"ratio":-1e400})", R"(refused: number overflow parsing '-1e400' at "ratio")"},
        {R"({"count":1e400})", R"(refused: cannot read number 1e400 into 64-bit integer at "count")"},
        {R"({"extra":{"b":[1,1e400],"a":-1E+999}})", R"(refused: number overflow parsing '1e400' at "extra")"},
        {"{\"name\":\"\\\"1e400\",\"other\":[1" + std::string(400, '0') + ",-0.1e310],\"ratio\":1e-400}",
         with(R"("\"1e400","count":0,"ratio":0,"flag":false,"tags":[],"items":null})")},
        {R"({"name":})", ""},
        {R"({"extra":)" + std::string(max_depth, '[') + std::string(max_depth, ']') + "}",
         "refused: exceeded max depth of 10000"},
    };
    for (const Case& c : cases) {
        const Read fast = read_with(c.json, false);
        const Read reference = read_with(c.json, true);
        EXPECT_EQ(fast.text, reference.text) << c.json;
        EXPECT_TRUE(oracle::identical(fast.extra, reference.extra)) << c.json;
        if (c.read.empty()) {
            EXPECT_EQ(fast.text.rfind("refused: ", 0), 0u) << c.json;
        } else {
            EXPECT_EQ(fast.text, c.read) << c.json;
        }
    }
}

// The fast reader reads what it can read exactly, and leaves the rest to the reference.
TEST(Reader, ReadsPlainTextFastAndLeavesTheRest) {
    const std::pair<std::string, bool> texts[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"Worker.Ping","params":{"a":[1,-2,0.5,"2026-01-05"]}})", true},
        {"{\"name\":\"a\xFF\"}", true},  // repaired, then read fast
        {R"({"a":-0})", false},
        {R"({"a":18446744073709551616})", false},
        {"\xEF\xBB\xBF{}", false},
        {"{", false},
    };
    Reader reader;
    for (const auto& [text, fast] : texts) {
        auto root = reader.read(text);
        EXPECT_EQ(root.ok() && oracle::read_fast(*root), fast) << text;
    }
}

// Told from what glibc's loader read of the processor, the fast reader's kernel is the
// one simdjson chooses when it asks the processor itself.
TEST(Reader, TakesSimdjsonsOwnKernelFromTheLoadersReadingOfTheProcessor) {
    const simdjson::implementation* told = fast_path::loader_kernel();
#if defined(__x86_64__) && defined(__GLIBC__)
    int major = 0, minor = 0;
    std::sscanf(gnu_get_libc_version(), "%d.%d", &major, &minor);
    if (major == 2 && minor < 33) {
        EXPECT_EQ(told, nullptr);
        GTEST_SKIP() << "glibc " << gnu_get_libc_version() << " keeps no reading of the processor";
    }
    ASSERT_NE(told, nullptr);
    EXPECT_EQ(told->name(), simdjson::get_available_implementations().detect_best_supported()->name());
#else
    EXPECT_EQ(told, nullptr);
#endif
}

}  // namespace
}  // namespace vornel::wire
