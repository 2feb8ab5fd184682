// AiPromotion.GenerateProjectReport as a host meets it: the log lines of every accepted
// request, the source document sent to the model (the exact body is
// request_bodies_test's), and the report the worker makes of the model's call. Failures
// every method shares are in gateway_outcomes_test.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "host_lines.h"
#include "support/test_gateway.h"
#include "wire/reader.h"
#include "worker_process.h"
#include "zone_clock.h"

namespace vornel::testing {
namespace {

// Each test sends the worker one report request and compares the answer, the log or the request a
// local gateway recorded. Without a usable gateway setup the report comes from a local template;
// with one it is built from the arguments of the model's save_project_report call. Reports end in
// a time that can't be known beforehand, so tests comparing a whole report open a ClockWindow
// before the run, close it after, and let without_time check and remove the time. Gateway replies
// are queued before the worker starts.
constexpr std::int64_t report_failed = -32021;

// The id 7 is also written into the expected response lines below, so both have to change
// together.
std::string report_line(std::string_view params) { return request_line(7, report_method, params); }

// The response line with its generatedAt cut off, once that has been checked to be a
// local time of the window's zone while the worker ran.
std::string without_time(const std::string& line, const ClockWindow& window) {
    // The pattern is anchored at the end, so generatedAt must be the last member of the result.
    // The match takes in the two closing braces, which is why the expected texts compared with the
    // return value stop without them.
    static const std::regex generated_at(R"re(,"generatedAt":"([^"]*)"\}\}$)re");
    std::smatch m;
    // An ASSERT can't be used in a function that returns a value, so the failure is recorded and
    // the uncut line returned; the caller's comparison then shows it whole.
    if (!std::regex_search(line, m, generated_at)) {
        ADD_FAILURE() << "no generatedAt at the end of " << line;
        return line;
    }
    EXPECT_EQ(window.rfc3339_times().count(m[1].str()), 1u)
        << m[1].str() << " is not a time of " << window.zone() << " while the worker ran";
    return line.substr(0, m.position(0));
}

TEST(GenerateProjectReportMethod, LogsStartAndOutcomeOfEveryAcceptedRequest) {
    struct Case {
        const char* params;
        std::string response;  // the whole line, or the start of the result for a template
        std::vector<std::string> log;
    };
    const std::string started = "[ai-promotion-agent] project report started ";
    const std::string invalid_params = error_line(7, -32602, "invalid params");
    // Rejected parameters log nothing, while a missing product logs both a start and a failure. A
    // product id of 5 is accepted but reads as empty, in the answer and in the log. Plans are
    // counted whatever they hold: three empty objects give plans=3, and an absent list gives 0.
    const Case cases[] = {
        {"{}", error_line(7, report_failed, "product is required"),
         {started + "project= product= plans=0",
          "[ai-promotion-agent] project report failed project= product= error=product is required"}},
        {R"({"projectId":"j-1","product":{"id":"p-9"},"plans":[{},{},{}]})",
         R"({"jsonrpc":"2.0","id":7,"result":{"projectId":"j-1","projectName":"","productId":"p-9","productName":"当前商品",)",
         {started + "project=j-1 product=p-9 plans=3",
          "[ai-promotion-agent] project report completed project=j-1 product=p-9 sections=7 model=local-template"}},
        {R"({"projectId":"j-2","product":{"id":5},"plans":[]})",
         R"({"jsonrpc":"2.0","id":7,"result":{"projectId":"j-2","projectName":"","productId":"","productName":)",
         {started + "project=j-2 product= plans=0",
          "[ai-promotion-agent] project report completed project=j-2 product= sections=7 model=local-template"}},
        {R"({"product":[]})", invalid_params, {}},
        {R"({"plans":{}})", invalid_params, {}},
    };
    for (const auto& c : cases) {
        // The environment has a base URL but no token, and the accepted products still get a
        // report, marked local-template.
        WorkerRun run = run_worker(report_line(c.params), {{"ORVA_API_BASE_URL", "http://127.0.0.1:1"}});
        // Only as much of the output as the expected text is long gets compared. For an error that
        // is the line up to its line feed; for a template it is the start, and the report's text
        // stays free to change.
        EXPECT_EQ(run.out.substr(0, c.response.size()), c.response) << c.params;
        EXPECT_EQ(logged(run.err), c.log) << c.params;
    }
}

// No reply is queued because none may be needed: the product is checked before the gateway is
// called, even when the gateway is fully configured.
TEST(GenerateProjectReportMethod, ConfiguredGatewayIsNotCalledWithoutAProduct) {
    test::TestGateway gateway;
    WorkerRun run = run_worker(report_line(R"({"product":null})"), gateway_env(gateway));
    EXPECT_EQ(run.out, error_line(7, report_failed, "product is required") + "\n");
    EXPECT_TRUE(gateway.requests().empty());
}

TEST(GenerateProjectReportMethod, SendsEveryMemberOfTheSourceDocument) {
    struct Case {
        const char* params;
        Env extra_env;
        std::string model;
        std::string document;  // how the user message ends: the request's records, indented
    };
    const Case cases[] = {
        {R"({"product":{"id":"p-1"}})",
         {},
         "deepseek-v4-flash",
         "{\n  \"analysis\": null,\n  \"plans\": null,\n  \"product\": {\n    \"id\": \"p-1\"\n  },\n"
         "  \"projectId\": \"\",\n  \"projectName\": \"\"\n}"},
        {R"({"projectName":"双11 <大促>","projectId":"j-1","model":" \u3000m-req ","plans":[],)"
         R"("analysis":{"z":[1,2.5],"a":{"y":true,"b":null}},"product":{"productName":"杯","id":"p-1","tags":[]}})",
         {{"ORVA_AI_PROMOTION_MODEL", "m-env"}},
         "m-req",
         "{\n  \"analysis\": {\n    \"a\": {\n      \"b\": null,\n      \"y\": true\n    },\n"
         "    \"z\": [\n      1,\n      2.5\n    ]\n  },\n  \"plans\": [],\n"
         "  \"product\": {\n    \"id\": \"p-1\",\n    \"productName\": \"杯\",\n    \"tags\": []\n  },\n"
         "  \"projectId\": \"j-1\",\n  \"projectName\": \"双11 \\u003c大促\\u003e\"\n}"},
        {R"({"product":{"id":"p-1"},"plans":[{"name":"计划A","budget":300},null]})",
         {{"ORVA_AI_PROMOTION_MODEL", " m-env "}},
         "m-env",
         "{\n  \"analysis\": null,\n  \"plans\": [\n    {\n      \"budget\": 300,\n      \"name\": \"计划A\"\n    },\n"
         "    null\n  ],\n  \"product\": {\n    \"id\": \"p-1\"\n  },\n"
         "  \"projectId\": \"\",\n  \"projectName\": \"\"\n}"},
    };
    for (const auto& c : cases) {
        test::TestGateway gateway;
        // One section with nothing but a title is enough for the report to be accepted, which
        // keeps this test about the request.
        gateway.enqueue({.status = 200, .body = tool_call_reply("save_project_report", R"({"sections":[{"title":"t"}]})")});
        Env env = gateway_env(gateway);
        env.insert(env.end(), c.extra_env.begin(), c.extra_env.end());
        WorkerRun run = run_worker(report_line(c.params), env);
        EXPECT_NE(run.out.find(R"("result":)"), std::string::npos) << run.out;
        auto requests = gateway.requests();
        ASSERT_EQ(requests.size(), 1u) << c.params;
        EXPECT_EQ(requests[0].target, "/v1/chat/completions");
        auto body = wire::parse(requests[0].body);
        ASSERT_TRUE(body.ok()) << requests[0].body;
        EXPECT_EQ((*body)["model"], c.model) << c.params;
        ASSERT_EQ((*body)["messages"].size(), 2u) << requests[0].body;
        const std::string user = (*body)["messages"][1]["content"];
        // The document must close the message, so text added after it would fail here, while the
        // instructions before it may change.
        EXPECT_TRUE(user.ends_with("\n\n数据：\n" + c.document)) << c.params << "\n" << user;
    }
}

// Each "x" is a value the model tries to set and the worker must not take. productName shows this
// best: the request's product has no name, and the answer holds "" instead of the model's "x". The
// content comes from the reply's message, not from the arguments.
TEST(GenerateProjectReportMethod, WorkerOwnsIdentityProvenanceAndTime) {
    test::TestGateway gateway;
    // "Summary", "Sections" and "Title" are read despite their capitals. The summary keeps its
    // blanks and the repeated bullet stays, the unknown member "extra" is dropped, and the absent
    // actions become null.
    gateway.enqueue({.status = 200,
                     .body = tool_call_reply("save_project_report",
                                             R"({"projectId":"x","projectName":"x","productId":"x","productName":"x",)"
                                             R"("model":"x","content":"x","generatedAt":"x",)"
                                             R"("Summary":" 模型总结 ","Sections":[{"Title":"需求","summary":"s","bullets":["a","a"]}],)"
                                             R"("keywords":["k"],"extra":1})",
                                             R"("content":"以下是报告",)")});
    Env env = gateway_env(gateway);
    // The window has to open before the worker starts and close after it ends, or a correct time
    // could fall outside it. The worker gets the same zone through TZ; with month and day unlike,
    // swapping them would show.
    ClockWindow window(zone_with_month_unlike_day());
    env.emplace_back("TZ", window.zone());
    WorkerRun run = run_worker(
        report_line(R"({"projectId":"j-1","projectName":"项目","product":{"id":"p-1","category":"c"},"model":"m"})"), env);
    window.close();
    ASSERT_EQ(lines_of(run.out).size(), 1u) << run.out;
    EXPECT_EQ(without_time(lines_of(run.out)[0], window),
              R"({"jsonrpc":"2.0","id":7,"result":{"projectId":"j-1","projectName":"项目","productId":"p-1","productName":"",)"
              R"("summary":" 模型总结 ","sections":[{"title":"需求","summary":"s","bullets":["a","a"]}],)"
              R"("actions":null,"keywords":["k"],"model":"m","content":"以下是报告")");
    // Only the last log line is compared; its count and model are those of the finished report,
    // sections=1 and model=m.
    EXPECT_EQ(logged(run.err).back(),
              "[ai-promotion-agent] project report completed project=j-1 product=p-1 sections=1 model=m");
}

TEST(GenerateProjectReportMethod, EmptyContentIsLeftOut) {
    test::TestGateway gateway;
    // The reply has no content, so generatedAt directly follows the model in the answer. An empty
    // section counts as a section and is filled out with empty strings and null bullets. The empty
    // actions list stays [], whereas the absent keywords become null.
    gateway.enqueue({.status = 200,
                     .body = tool_call_reply("save_project_report", R"({"summary":"s","sections":[{}],"actions":[]})")});
    ClockWindow window("UTC");
    Env env = gateway_env(gateway);
    env.emplace_back("TZ", window.zone());
    WorkerRun run = run_worker(report_line(R"({"product":{"productName":"杯"}})"), env);
    window.close();
    ASSERT_EQ(lines_of(run.out).size(), 1u) << run.out;
    EXPECT_EQ(without_time(lines_of(run.out)[0], window),
              R"({"jsonrpc":"2.0","id":7,"result":{"projectId":"","projectName":"","productId":"","productName":"杯",)"
              R"("summary":"s","sections":[{"title":"","summary":"","bullets":null}],)"
              R"("actions":[],"keywords":null,"model":"deepseek-v4-flash")");
}

TEST(GenerateProjectReportMethod, NeedsASaveProjectReportCallWithSections) {
    struct Case {
        std::string reply;
        std::string message;  // the whole text, or what it starts with when it ends in ": "
    };
    // An empty list, an absent one and arguments of null end in the same message. Sections in the
    // message's content, or in a call of save_result, count as no call at all. Arguments or
    // sections of the wrong JSON type fail earlier, while being decoded.
    const Case cases[] = {
        {tool_call_reply("save_project_report", R"({"sections":[]})"), "save_project_report returned no sections"},
        {tool_call_reply("save_project_report", "null"), "save_project_report returned no sections"},
        {tool_call_reply("save_project_report", R"({"summary":"s"})"), "save_project_report returned no sections"},
        {content_reply(R"({"sections":[{}]})"), "model did not call save_project_report"},
        {tool_call_reply("save_result", R"({"sections":[{}]})"), "model did not call save_project_report"},
        {tool_call_reply("save_project_report", "[1]"), "decode save_project_report arguments: "},
        {tool_call_reply("save_project_report", R"({"sections":{}})"), "decode save_project_report arguments: "},
    };
    for (const auto& c : cases) {
        test::TestGateway gateway;
        gateway.enqueue({.status = 200, .body = c.reply});
        WorkerRun run = run_worker(report_line(R"({"projectId":"j","product":{"id":"p"}})"), gateway_env(gateway));
        const std::string text = error_text(run.out, report_failed);
        expect_error_text(text, c.message);
        // The start is logged before the model's reply is known, so it precedes the failure in
        // each case, and the failure repeats the answer's text in full.
        EXPECT_EQ(logged(run.err),
                  (std::vector<std::string>{"[ai-promotion-agent] project report started project=j product=p plans=0",
                                            "[ai-promotion-agent] project report failed project=j product=p error=" + text}));
    }
}

}  // namespace
}  // namespace vornel::testing
