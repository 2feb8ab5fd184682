// What every promotion method makes of the gateway's answer, in one table run through
// each method: which statuses are success (all of 2xx), that any other status's body
// reaches the host unchanged, and the replies that do not read as a chat completion.
// What each method reads out of a good reply is in its own test.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host_lines.h"
#include "support/test_gateway.h"
#include "wire/value.h"
#include "worker_process.h"

namespace vornel::testing {
namespace {

struct Method {
    std::string_view name;
    const char* params;
    std::int64_t failure_code;
    std::string good_reply;  // a reply the method takes whole
    // The log lines of the call: a failure with this error text, or success when empty.
    std::function<std::vector<std::string>(const std::string& error)> log;
};

const std::vector<Method>& methods() {
    static const std::vector<Method> all = {
        {analyze_method, R"({"product":{"id":"p"}})", -32020,
         tool_call_reply("save_result", R"({"summary":"s"})"),
         [](const std::string& error) {
             return std::vector<std::string>{error.empty()
                                                 ? "[ai-promotion-agent] analyze saved result for product=p"
                                                 : "[ai-promotion-agent] analyze failed: " + error};
         }},
        {report_method, R"({"projectId":"j","product":{"id":"p"}})", -32021,
         tool_call_reply("save_project_report", R"({"sections":[{"title":"t"}]})"),
         [](const std::string& error) {
             return std::vector<std::string>{
                 "[ai-promotion-agent] project report started project=j product=p plans=0",
                 error.empty() ? "[ai-promotion-agent] project report completed project=j product=p sections=1 "
                                 "model=deepseek-v4-flash"
                               : "[ai-promotion-agent] project report failed project=j product=p error=" + error};
         }},
        {direct_plan_method, R"({"product_name":"杯"})", -32022,
         content_reply(R"({"chapters":[{"title":"t"}]})"),
         [](const std::string& error) {
             return std::vector<std::string>{
                 error.empty() ? "[ai-promotion-agent] direct plan completed product=杯AI策划任务 chapters=1 source=ai"
                               : "[ai-promotion-agent] direct plan failed product=杯 error=" + error};
         }},
    };
    return all;
}

enum class Match {
    whole,      // the error text is `error`
    prefix,     // it starts with `error`, and the reader's or the client's words follow
    then_body,  // it is `error` followed by the body the gateway sent
};

struct Outcome {
    const char* what;
    int status;
    std::optional<std::string> body;  // none: the method's good reply
    std::string error;                // empty: a result
    Match match = Match::whole;
    test::HeaderList headers{};
};

TEST(GatewayOutcomes, EveryMethodTakesAll2xxAndPassesOtherStatusesThrough) {
    const std::string deep = std::string(wire::max_depth + 1, '[') + std::string(wire::max_depth + 1, ']');
    const std::string passed_through = "上游繁忙 <稍后重试> & \"引号\"\t😀\n";
    const std::string decode = "decode openai gateway response: ";
    const Outcome outcomes[] = {
        {"200", 200, std::nullopt, ""},
        {"201", 201, std::nullopt, ""},
        {"299", 299, std::nullopt, ""},
        // A 204 has no body by definition; the success then has nothing to decode.
        {"204", 204, "", decode, Match::prefix},
        // A 1xx head is interim in HTTP/1.1: libcurl waits for the final head and finds the
        // body in its place; WinHTTP takes the 199 as final. Neither is a success.
        worker_is_windows() ? Outcome{"199", 199, std::nullopt, "openai gateway returned 199: ", Match::then_body}
                            : Outcome{"199", 199, std::nullopt, "call openai gateway: ", Match::prefix},
        {"300", 300, "multiple choices", "openai gateway returned 300: multiple choices"},
        {"302 is not followed", 302, "moved", "openai gateway returned 302: moved", Match::whole,
         {{"Location", "/elsewhere/v1/chat/completions"}}},
        {"401", 401, R"({"error":{"message":"bad token"}})",
         R"(openai gateway returned 401: {"error":{"message":"bad token"}})"},
        {"503 with a text body", 503, passed_through, "openai gateway returned 503: " + passed_through},
        {"500 with no body", 500, "", "openai gateway returned 500: "},
        {"no choices", 200, R"({"choices":[]})", "openai gateway returned no choices"},
        {"no choices member", 200, "{}", "openai gateway returned no choices"},
        {"null", 200, "null", "openai gateway returned no choices"},
        {"empty body", 200, "", decode, Match::prefix},
        {"not JSON", 200, "<html>busy</html>", decode, Match::prefix},
        {"content that is not text", 200, R"({"choices":[{"message":{"content":["a"]}}]})", decode, Match::prefix},
        {"arguments that are not text", 200,
         R"({"choices":[{"message":{"tool_calls":[{"function":{"name":"save_result","arguments":{}}}]}}]})", decode,
         Match::prefix},
        {"nested past the reader's limit", 200, R"({"choices":[{"message":{"content":)" + deep + "}}]}", decode,
         Match::prefix},
    };
    for (const Method& method : methods()) {
        for (const Outcome& o : outcomes) {
            SCOPED_TRACE(std::string(method.name) + ", " + o.what);
            test::TestGateway gateway;
            const std::string body = o.body.value_or(method.good_reply);
            gateway.enqueue({.status = o.status, .body = body, .headers = o.headers});
            WorkerRun run = run_worker(request_line(1, method.name, method.params), gateway_env(gateway));
            const auto lines = lines_of(run.out);
            ASSERT_EQ(lines.size(), 1u) << run.out << run.err;
            std::string error;
            if (o.error.empty()) {
                EXPECT_TRUE(lines[0].starts_with(R"({"jsonrpc":"2.0","id":1,"result":{)")) << lines[0];
            } else {
                error = error_text(lines[0], method.failure_code);
                switch (o.match) {
                case Match::whole: EXPECT_EQ(error, o.error); break;
                case Match::prefix: expect_error_text(error, o.error); break;
                case Match::then_body: EXPECT_EQ(error, o.error + body); break;
                }
            }
            auto log = method.log(error);
            // A message that ends in a line feed gets no second one.
            for (std::string& line : log) {
                if (line.ends_with('\n')) line.pop_back();
            }
            EXPECT_EQ(logged(run.err), log);
            EXPECT_EQ(gateway.requests().size(), 1u) << "sent once, never again, never elsewhere";
        }
    }
}

}  // namespace
}  // namespace vornel::testing
