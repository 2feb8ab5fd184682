// AiPromotion.GenerateDirectProductPlan as a host meets it: the template without a
// gateway, the name it needs first, the request to the model (the exact body is
// request_bodies_test's) and the task's own fields in the plan it answers. Failures
// every method shares are in gateway_outcomes_test.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host_lines.h"
#include "support/template_plan.h"
#include "support/test_gateway.h"
#include "wire/reader.h"
#include "worker_process.h"

namespace vornel::testing {
namespace {

// The code for a plan that could not be made from well-formed params; params that do not decode
// get -32602 instead.
constexpr std::int64_t plan_failed = -32022;

std::string plan_line(std::int64_t id, std::string_view params) { return request_line(id, direct_plan_method, params); }

// The counts come back just as the request gave them, zero and negative ones included.
constexpr std::string_view template_counts =
    R"(,"data_source":{"ask_everyone_count":12,"review_count":0,"competitor_count":-3,"material_count":7})";

TEST(DirectPlanWorker, AnswersFromTheTemplateWithoutAGateway) {
    // The first name has a space in front and an ideographic space (U+3000) behind. Both are
    // trimmed, so the two requests yield the same project name and the same log line.
    WorkerRun run = run_worker(
        plan_line(1, R"({"product_name":" 保温杯\u3000","core_selling_points":"保温","product_images":["a"],)"
                     R"("model":"m","data_source":{"ask_everyone_count":12,"review_count":0,)"
                     R"("competitor_count":-3,"material_count":7}})") +
        plan_line(2, R"({"product_name":"保温杯"})"));

    EXPECT_EQ(run.exit_code, 0);
    // Without "data_source" in the request, the second plan has no such member, rather than one
    // full of zeros.
    EXPECT_EQ(lines_of(run.out),
              (std::vector<std::string>{result_line(1, template_plan_json("保温杯", template_counts)),
                                        result_line(2, template_plan_json("保温杯"))}));
    const std::string completed =
        "[ai-promotion-agent] direct plan completed product=保温杯AI策划任务 chapters=6 source=template";
    EXPECT_EQ(logged(run.err), (std::vector<std::string>{completed, completed}));
}

TEST(DirectPlanWorker, UsesTheTemplateUnlessBothSettingsAreSet) {
    test::TestGateway gateway;
    // Four ways to be half configured: no token, a token of blanks only, no address, and an
    // address that is nothing but slashes. Each must count as unset.
    const Env envs[] = {
        {{"ORVA_API_BASE_URL", gateway.base_url()}},
        {{"ORVA_API_BASE_URL", gateway.base_url()}, {"ORVA_AUTH_TOKEN", " \t"}},
        {{"ORVA_AUTH_TOKEN", "secret"}},
        {{"ORVA_API_BASE_URL", "///"}, {"ORVA_AUTH_TOKEN", "secret"}},
    };
    for (const Env& env : envs) {
        WorkerRun run = run_worker(plan_line(1, R"({"product_name":"杯"})"), env);
        auto lines = lines_of(run.out);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(R"("source":"template")"), std::string::npos) << lines[0];
    }
    // The first two settings do hold this gateway's address, so an empty list shows the worker
    // chose the template without trying the gateway.
    EXPECT_TRUE(gateway.requests().empty());
}

TEST(DirectPlanWorker, RequiresAProductNameBeforeAnythingElse) {
    test::TestGateway gateway;
    // Run with and without a gateway, since the name check must come before the choice between
    // model and template.
    const Env envs[] = {{}, gateway_env(gateway)};
    for (const Env& env : envs) {
        // A name that is blank once trimmed and a missing name fail alike; a number in its place
        // fails earlier, when the params are decoded.
        WorkerRun run = run_worker(plan_line(1, R"({"product_name":"\u3000 "})") + plan_line(2, "{}") +
                                       plan_line(3, R"({"product_name":5})"),
                                   env);
        EXPECT_EQ(lines_of(run.out),
                  (std::vector<std::string>{error_line(1, plan_failed, "product_name is required"),
                                            error_line(2, plan_failed, "product_name is required"),
                                            error_line(3, -32602, "invalid params")}));
        // Only the two plan failures are logged, not the undecodable request. The name is logged
        // as received, untrimmed: U+3000 and a space, then the space before "error=".
        EXPECT_EQ(logged(run.err),
                  (std::vector<std::string>{
                      "[ai-promotion-agent] direct plan failed product=\u3000  error=product_name is required",
                      "[ai-promotion-agent] direct plan failed product= error=product_name is required"}));
    }
    EXPECT_TRUE(gateway.requests().empty());
}

TEST(DirectPlanWorker, AsksTheModelWithoutToolsAndFillsInTheTasksOwnFields) {
    test::TestGateway gateway;
    // The reply sits in a Markdown code fence, which the worker has to strip. It also sets
    // project_name, status, source and data_source, all of which belong to the task and must not
    // reach the host as the model gave them.
    const std::string plan =
        R"(```json
{"project_name":"别的名字","status":"final","source":"model","product_summary":"定位",)"
        R"("data_source":{"review_count":99},"chapters":[{"number":1,"title":"市场截面洞察","status":"done",)"
        R"("summary":"s","sections":[{"number":"1.1","title":"t","content":"内容"}]}],"keywords":["视觉锤"]}
```)";
    // One reply for each request below; the same plan twice, so differences in the answers come
    // from the requests alone.
    gateway.enqueue({.status = 200, .body = content_reply(plan)});
    gateway.enqueue({.status = 200, .body = content_reply(plan)});
    Env env = gateway_env(gateway);
    env.emplace_back("ORVA_AI_PROMOTION_MODEL", "house-model");

    // The first request names its own model, with blanks to trim, and sends no counts. The second
    // names none, so the model set in the environment applies, and sends counts of its own.
    WorkerRun run = run_worker(
        plan_line(1, R"({"product_name":" 保温杯 ","model":" custom-model "})") +
            plan_line(2, R"({"product_name":"保温杯","data_source":{"ask_everyone_count":1,)"
                         R"("review_count":-2,"competitor_count":0,"material_count":4}})"),
        env);

    // Left without its closing brace so that the second answer can add "data_source" at the end.
    const std::string body_prefix =
        R"({"project_name":"保温杯AI策划任务","status":"draft","source":"ai","product_summary":"定位",)"
        R"("word_count_estimate":2,"chapters":[{"number":1,"title":"市场截面洞察","status":"done",)"
        R"("summary":"s","sections":[{"number":"1.1","title":"t","content":"内容"}]}],"keywords":["视觉锤"])";
    // The model's review_count of 99 appears in neither answer: the first has no data_source and
    // the second has the request's.
    EXPECT_EQ(lines_of(run.out),
              (std::vector<std::string>{
                  result_line(1, body_prefix + "}"),
                  result_line(2, body_prefix +
                                     R"(,"data_source":{"ask_everyone_count":1,"review_count":-2,)"
                                     R"("competitor_count":0,"material_count":4}})")}));
    const std::string completed =
        "[ai-promotion-agent] direct plan completed product=保温杯AI策划任务 chapters=1 source=ai";
    EXPECT_EQ(logged(run.err), (std::vector<std::string>{completed, completed}));

    auto requests = gateway.requests();
    // Must stop the test on a mismatch, because `models` below has just two entries to index.
    ASSERT_EQ(requests.size(), 2u);
    // In request order: the request's own model wins over the one from the environment.
    const char* models[] = {"custom-model", "house-model"};
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, "POST");
        EXPECT_EQ(requests[i].target, "/v1/chat/completions");
        auto body = wire::parse(requests[i].body);
        ASSERT_TRUE(body.ok()) << requests[i].body;
        EXPECT_FALSE(body->contains("tools"));
        EXPECT_EQ((*body)["model"], models[i]);
        // Exactly a system and a user message; asserted before the two are indexed.
        ASSERT_EQ((*body)["messages"].size(), 2u);
        EXPECT_EQ((*body)["messages"][0]["role"], "system");
        EXPECT_EQ((*body)["messages"][1]["role"], "user");
    }
    // The prompt holds the trimmed name. It asks for six chapters, yet the one-chapter plan above
    // is accepted, so that number is a request to the model and not a check on its reply.
    EXPECT_EQ(wire::parse(requests[0].body).value()["messages"][1]["content"],
              "产品名称：保温杯\n请严格按输出格式，只返回一个 JSON 对象，chapters 长度为 6。");
}

// What the host receives of a model's plan that leaves things out: a chapter without
// number or sections, a section with points and no text, the model's own warnings.
TEST(DirectPlanWorker, AnswersTheModelsPlanNormalised) {
    test::TestGateway gateway;
    // The first chapter lacks a number, status and summary; the second has an unusable number and
    // no sections.
    gateway.enqueue({.status = 200,
                     .body = content_reply(R"({"chapters":[{"title":" 市场 ","sections":[{"bullets":["对比图"]}]},)"
                                           R"({"number":-3,"status":"draft","summary":"s"}],)"
                                           R"("keywords":[" 视觉锤","视觉锤",""],"warnings":["数据不足"]})")});
    WorkerRun run = run_worker(plan_line(1, R"({"product_name":"杯"})"), gateway_env(gateway));
    // Missing or negative chapter numbers are replaced by position, so -3 becomes 2, and the first
    // section of chapter 1 becomes "1.1". A missing status becomes "done" while "draft" is kept,
    // and absent sections are null. Keywords are trimmed, then blanks and repeats dropped, leaving
    // one of three. The word count is 0 although titles, a summary and a bullet hold text: none of
    // these count.
    EXPECT_EQ(run.out,
              result_line(1, R"({"project_name":"杯AI策划任务","status":"draft","source":"ai","product_summary":"",)"
                             R"("word_count_estimate":0,"chapters":[{"number":1,"title":"市场","status":"done",)"
                             R"("summary":"","sections":[{"number":"1.1","title":"","bullets":["对比图"]}]},)"
                             R"({"number":2,"title":"","status":"draft","summary":"s","sections":null}],)"
                             R"("keywords":["视觉锤"],"warnings":["数据不足"]})") +
                  "\n");
}

TEST(DirectPlanWorker, NeedsAReplyWithChapters) {
    struct Case {
        std::optional<std::string> content;  // none: a reply without content
        std::string message;                 // the whole text, or what it starts with when it ends in ": "
    };
    // A JSON null decodes to a plan without chapters and fails like an empty list. A reply with no
    // content, plain prose or a chapter number given as text fails in decoding.
    const Case cases[] = {
        {R"({"chapters":[]})", "direct plan returned no chapters"},
        {"null", "direct plan returned no chapters"},
        {std::nullopt, "decode direct plan json: "},
        {"sorry, no plan today", "decode direct plan json: "},
        {"{\"chapters\":[{\"number\":\"一\"}]}", "decode direct plan json: "},
    };
    test::TestGateway gateway;
    std::string input;
    // Replies are queued in the order of the requests, so case i answers id i + 1. One worker
    // takes all five, which also shows that a failed plan does not stop the next.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        gateway.enqueue({.status = 200,
                         .body = cases[i].content ? content_reply(*cases[i].content)
                                                  : R"({"choices":[{"message":{"role":"assistant"}}]})"});
        input += plan_line(static_cast<std::int64_t>(i + 1), R"({"product_name":" 杯"})");
    }
    WorkerRun run = run_worker(input, gateway_env(gateway));
    auto lines = lines_of(run.out);
    auto messages = logged(run.err);
    // Both sizes are asserted first because the loop indexes lines and messages by case.
    ASSERT_EQ(lines.size(), std::size(cases));
    ASSERT_EQ(messages.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string text = error_text(lines[i], plan_failed);
        expect_error_text(text, cases[i].message);
        // The log repeats the error text the host got, with the name as sent, leading space
        // included.
        EXPECT_EQ(messages[i], "[ai-promotion-agent] direct plan failed product= 杯 error=" + text);
    }
}

}  // namespace
}  // namespace vornel::testing
