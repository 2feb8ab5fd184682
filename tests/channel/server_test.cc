/*
 * Feeds raw bytes to a Server through in-memory streams and compares what it writes back, how many
 * writes it makes and what it logs. Each test case builds its own Fixture, so output, counts and
 * log start empty, and calls `serve`, which returns when the input ends or a line is too long. Bad
 * requests and failed writes are not errors of the loop: they show in the responses or the log
 * while the status stays ok.
 */
#include "channel/server.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/memory_streams.h"

namespace vornel::channel {
namespace {

using testing::CapturedLog;
using testing::MemorySink;
using testing::MemorySource;

// Member order matters: the logger is built on `log_text` and the server on the logger, so each
// must be declared after what it uses.
struct Fixture {
    std::string log_text;
    log::Logger logger{std::make_unique<CapturedLog>(log_text), ""};
    Server server{logger};
    MemorySink sink;

    Fixture() {
        server.register_handler("Test.Echo", [](Call& call) {
            // Only a missing "params" is absent; an explicit null is echoed as "null".
            if (call.params().absent()) return Reply::error(1, "no params");
            std::string text;
            if (auto params = call.params().move_out()) (void)wire::write(text, *params);
            return call.answer(text);
        });
        // NaN has no JSON form, so encoding the answer fails after the handler has run; this
        // drives the "internal error" row below.
        server.register_handler("Test.Unencodable", [](Call& call) { return call.answer(std::nan("")); });
    }

    Status serve(std::string input) {
        MemorySource source(std::move(input));
        return server.serve(source, sink);
    }
};

const std::string ok_head = R"({"jsonrpc":"2.0",)";

// Each input line and the exact response line it gets.
TEST(Server, AnswersEveryLineInOrder) {
    // The id in a response tells how far reading got. A line that does not decode, or has no id or
    // a null one, is answered with id 0; a wrong version or empty method keeps the request's id.
    // Ids are signed 64-bit integers: 9223372036854775807 is served and one more is a parse error.
    // Member names match in any case, method names exactly. In the nesting rows the request object
    // is itself one level, so max_depth - 1 arrays inside it just fit.
    const std::pair<std::string, std::string> transcript[] = {
        {"", R"({"jsonrpc":"2.0","id":0,"error":{"code":-32700,"message":"parse error"}})"},
        {"   ", R"({"jsonrpc":"2.0","id":0,"error":{"code":-32700,"message":"parse error"}})"},
        {"\r", R"({"jsonrpc":"2.0","id":0,"error":{"code":-32700,"message":"parse error"}})"},
        {"not json", R"({"jsonrpc":"2.0","id":0,"error":{"code":-32700,"message":"parse error"}})"},
        {R"([{"jsonrpc":"2.0","id":1,"method":"Test.Echo"}])",
         R"({"jsonrpc":"2.0","id":0,"error":{"code":-32700,"message":"parse error"}})"},
        {R"({"jsonrpc":"2.0","id":"1","method":"Test.Echo"})",
         R"({"jsonrpc":"2.0","id":0,"error":{"code":-32700,"message":"parse error"}})"},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"Test.Echo"})",
         R"({"jsonrpc":"2.0","id":0,"error":{"code":-32700,"message":"parse error"}})"},
        {R"({"jsonrpc":"2.0","id":1e3,"method":"Test.Echo"})",
         R"({"jsonrpc":"2.0","id":0,"error":{"code":-32700,"message":"parse error"}})"},
        {R"({"jsonrpc":"2.0","id":9223372036854775808,"method":"Test.Echo"})",
         R"({"jsonrpc":"2.0","id":0,"error":{"code":-32700,"message":"parse error"}})"},
        {R"({"jsonrpc":2,"id":1,"method":"Test.Echo"})",
         R"({"jsonrpc":"2.0","id":0,"error":{"code":-32700,"message":"parse error"}})"},
        {R"({"jsonrpc":"2.0","id":1,"method":"Test.Echo"} x)",
         R"({"jsonrpc":"2.0","id":0,"error":{"code":-32700,"message":"parse error"}})"},
        {R"({"jsonrpc":"2.0","id":1,"method":"Test.Echo"})" + std::string(1, '\0') + "x",
         R"({"jsonrpc":"2.0","id":0,"error":{"code":-32700,"message":"parse error"}})"},
        {"null", R"({"jsonrpc":"2.0","id":0,"error":{"code":-32600,"message":"invalid request"}})"},
        {R"({"jsonrpc":"2.0","method":"Test.Echo"})",
         R"({"jsonrpc":"2.0","id":0,"error":{"code":-32600,"message":"invalid request"}})"},
        {R"({"jsonrpc":"2.0","id":null,"method":"Test.Echo"})",
         R"({"jsonrpc":"2.0","id":0,"error":{"code":-32600,"message":"invalid request"}})"},
        {R"({"jsonrpc":"2.0 ","id":3,"method":"Test.Echo"})",
         R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"invalid request"}})"},
        {R"({"jsonrpc":"2.0","id":3,"method":""})",
         R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"invalid request"}})"},
        {R"({"jsonrpc":"2.0","id":4,"method":"test.echo"})",
         R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"method not found"}})"},
        {R"({"jsonrpc":"2.0","id":-5,"method":"Test.Echo","params":{"b":1,"a":"<"}})",
         R"({"jsonrpc":"2.0","id":-5,"result":"{\"a\":\"\\u003c\",\"b\":1}"})"},
        {R"({"JSONRPC":"2.0","ID":9223372036854775807,"Method":"Test.Echo","Params":null})",
         R"({"jsonrpc":"2.0","id":9223372036854775807,"result":"null"})"},
        {R"({"jsonrpc":"2.0","id":6,"method":"Test.Echo"})",
         R"({"jsonrpc":"2.0","id":6,"error":{"code":1,"message":"no params"}})"},
        {R"({"jsonrpc":"2.0","id":9,"method":"Test.Unencodable"})",
         R"({"jsonrpc":"2.0","id":0,"error":{"code":-32603,"message":"internal error"}})"},
        // Nesting: params at the reader's limit are served; one level more is not JSON
        // the worker reads, and must not exhaust the stack.
        {R"({"jsonrpc":"2.0","id":10,"method":"Test.Echo","params":)" +
             std::string(wire::max_depth - 1, '[') + std::string(wire::max_depth - 1, ']') + "}",
         R"({"jsonrpc":"2.0","id":10,"result":")" + std::string(wire::max_depth - 1, '[') +
             std::string(wire::max_depth - 1, ']') + "\"}"},
        {R"({"jsonrpc":"2.0","id":11,"method":"Test.Echo","params":)" +
             std::string(wire::max_depth, '[') + std::string(wire::max_depth, ']') + "}",
         R"({"jsonrpc":"2.0","id":0,"error":{"code":-32700,"message":"parse error"}})"},
    };
    // All lines go through one server in one stream, so a bad line that disturbed a later one
    // would show in the comparison.
    std::string input, expected;
    for (const auto& [line, response] : transcript) {
        input += line + "\n";
        expected += response + "\n";
    }
    Fixture f;
    EXPECT_TRUE(f.serve(input).ok());
    EXPECT_EQ(f.sink.out, expected);
    EXPECT_EQ(f.sink.writes, static_cast<int>(std::size(transcript)));  // one write per line
    // Logged for the Test.Unencodable row, whose response hides the cause from the host.
    EXPECT_NE(f.log_text.find("marshal response failed: "), std::string::npos);
}

TEST(Server, LineEndings) {
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"Test.Echo","params":1})";
    const std::string pong = R"({"jsonrpc":"2.0","id":1,"result":"1"})" "\n";
    // Empty input gets no response at all, unlike an empty line, which the transcript above
    // answers with a parse error.
    const std::pair<std::string, std::string> cases[] = {
        {ping, pong},                       // last line without a line feed
        {ping + "\n", pong},                // no extra response after the final line feed
        {ping + "\r\n" + ping + "\r\n", pong + pong},
        {"", ""},
    };
    for (const auto& [input, output] : cases) {
        Fixture f;
        EXPECT_TRUE(f.serve(input).ok());
        EXPECT_EQ(f.sink.out, output) << input;
    }
}

// A request of exactly `size` bytes.
std::string request_of(std::size_t size) {
    std::string head = R"({"jsonrpc":"2.0","id":1,"method":"Test.Echo","params":")";
    // The 2 is the closing quote and brace. The head is 55 bytes, so size 65535 takes 65478
    // fillers; a size below 57 would wrap the unsigned subtraction.
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

TEST(Server, LineBound) {
    // Up to 65,535 bytes before the line feed (a carriage return among them) are one line.
    for (std::string input : {request_of(65535) + "\n", request_of(65535),
                              request_of(65534) + "\r\n", request_of(65534) + "\r"}) {
        Fixture f;
        EXPECT_TRUE(f.serve(input).ok());
        EXPECT_EQ(f.sink.writes, 1);
    }
    // One byte more ends the loop, after the lines before it were answered and before
    // anything after it is read.
    for (std::string tail : {"\n", "", "\r\n"}) {
        Fixture f;
        // The carriage return counts towards the bound, so 65535 bytes and "\r" already make
        // 65536.
        std::string line = tail == "\r\n" ? request_of(65535) : request_of(65536);
        // The "null" in front is answered as an invalid request and the one behind must not be,
        // hence the single write expected below.
        Status s = f.serve("null\n" + line + tail + (tail.empty() ? "" : "null\n"));
        ASSERT_FALSE(s.ok()) << tail;
        EXPECT_EQ(s.error().message.rfind("read stdin: ", 0), 0u);
        EXPECT_EQ(f.sink.writes, 1);
    }
}

TEST(Server, KeepsServingWhenAWriteFails) {
    Fixture f;
    f.sink.fail = true;
    EXPECT_TRUE(f.serve("null\nnull\n").ok());
    EXPECT_EQ(f.sink.writes, 2);
    // The logger stamps each line; what follows the stamp is the message.
    EXPECT_EQ(f.log_text.substr(20, 32), "write stdout failed: broken pipe");
    // Each entry is a 20-byte stamp, the 32-byte message and a line feed, so 106 bytes mean
    // exactly two entries and nothing else logged.
    EXPECT_EQ(f.log_text.size(), 2 * (20 + 33u));
}

}  // namespace
}  // namespace vornel::channel
