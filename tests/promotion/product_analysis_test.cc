#include <gtest/gtest.h>

#include <regex>

#include "promotion/gateway.h"
#include "promotion/product_analysis.h"
#include "support/records.h"
#include "support/test_gateway.h"
#include "worker_process.h"

namespace vornel::promotion {
namespace {

using testing::decoded;
using testing::encoded;
using testing::Env;
using testing::run_worker;
using testing::WorkerRun;

TEST(SaveResultTool, DeclaresTheSchemaTheModelFills) {
    EXPECT_EQ(encoded(save_result_tool()),
              R"({"type":"function","function":{"name":"save_result","description":"保存单个商品的AI推广分析结果。",)"
              R"("parameters":{"additionalProperties":true,"properties":{)"
              R"("actions":{"description":"可执行优化动作。","items":{"properties":{"expectedImpact":{"type":"string"},)"
              R"("name":{"type":"string"},"priority":{"type":"string"},"reason":{"type":"string"}},"type":"object"},"type":"array"},)"
              R"("budgetSuggestion":{"description":"预算和目标建议。","type":"object"},)"
              R"("diagnosis":{"description":"核心问题或机会点列表。","items":{"type":"string"},"type":"array"},)"
              R"("strategy":{"description":"建议采用的推广策略名称。","type":"string"},)"
              R"("strategyRecommendations":{"description":"用于前端展示的AI智能策略推荐卡片，按推荐优先级排序。",)"
              R"("items":{"properties":{"active":{"description":"是否作为默认推荐高亮。","type":"boolean"},)"
              R"("description":{"description":"策略说明。","type":"string"},)"
              R"("footnote":{"description":"补充说明，例如包含几个推广方案。","type":"string"},)"
              R"("tag":{"description":"短标签，例如推荐、备选、高ROI。","type":"string"},)"
              R"("title":{"description":"策略标题，例如爆品续航策略。","type":"string"}},)"
              R"("required":["title","description"],"type":"object"},"type":"array"},)"
              R"("summary":{"description":"一句话总结这个商品当前推广表现。","type":"string"}},)"
              R"("required":["summary","strategy","actions"],"type":"object"}}})");
}

TEST(TakeToolCall, TakesTheFirstChoicesCallOfTheTool) {
    struct Case {
        const char* reply;
        const char* result;  // the encoded arguments, or the error text
    };
    const Case cases[] = {
        {R"({"choices":[]})", "openai gateway returned no choices"},
        {R"({})", "openai gateway returned no choices"},
        {R"({"choices":[{"message":{"content":"{\"summary\":\"x\"}"}}]})", "model did not call save_result"},
        {R"({"choices":[{"message":{}},{"message":{"tool_calls":[{"function":{"name":"save_result","arguments":"{}"}}]}}]})",
         "model did not call save_result"},
        {R"({"choices":[{"message":{"tool_calls":[{"function":{"name":"Save_Result","arguments":"[]"}},)"
         R"({"type":"other","function":{"name":"save_result","arguments":"{\"b\":1,\"a\":9007199254740993}"}}]}}]})",
         R"({"a":9007199254740993,"b":1})"},
        {R"({"choices":[{"message":{"tool_calls":[{"function":{"name":"save_result","arguments":"null"}}]}}]})", "null"},
        {R"({"choices":[{"message":{"tool_calls":[{"function":{"name":"save_result","arguments":"{oops"}}]}}]})",
         "decode save_result arguments: "},
        {R"({"choices":[{"message":{"tool_calls":[{"function":{"name":"save_result","arguments":"[1]"}}]}}]})",
         "decode save_result arguments: "},
    };
    for (const auto& c : cases) {
        ChatResponse reply = decoded<ChatResponse>(c.reply);
        auto saved = take_tool_call(reply, "save_result");
        std::string got = saved ? encoded(saved->arguments) : saved.error().message;
        EXPECT_EQ(got.substr(0, std::string(c.result).size()), c.result) << c.reply;
    }
}

// --- through the worker ------------------------------------------------------------

std::string analyze_line(const std::string& params) {
    return R"({"jsonrpc":"2.0","id":3,"method":"AiPromotion.AnalyzeProduct","params":)" + params + "}\n";
}

std::string error_line(const std::string& message) {
    std::string out = R"({"jsonrpc":"2.0","id":3,"error":{"code":-32020,"message":)";
    wire::write_string(out, message);
    return out + "}}\n";
}

std::string tool_reply(const std::string& arguments, const std::string& extra_message = "") {
    std::string args;
    wire::write_string(args, arguments);
    return R"({"id":"x","usage":{},"choices":[{"finish_reason":"tool_calls","message":{"role":"assistant",)" +
           extra_message + R"("tool_calls":[{"id":"call-1","type":"function","function":{"name":"save_result","arguments":)" +
           args + "}}]}}]}";
}

TEST(AnalyzeProduct, NeedsTheGatewaySettingsAndAProduct) {
    struct Case {
        Env env;
        const char* params;
        std::string response;
    };
    const Case cases[] = {
        {{}, "{}", error_line("ORVA_API_BASE_URL is required")},
        {{{"ORVA_API_BASE_URL", "///"}, {"ORVA_AUTH_TOKEN", "t"}}, R"({"product":{"id":"p"}})",
         error_line("ORVA_API_BASE_URL is required")},
        {{{"ORVA_API_BASE_URL", "http://127.0.0.1:9"}}, "{}", error_line("ORVA_AUTH_TOKEN is required")},
        {{{"ORVA_API_BASE_URL", "http://127.0.0.1:9"}, {"ORVA_AUTH_TOKEN", " \n"}}, "{}",
         error_line("ORVA_AUTH_TOKEN is required")},
        {{{"ORVA_API_BASE_URL", "http://127.0.0.1:9"}, {"ORVA_AUTH_TOKEN", "t"}}, R"({"product":null})",
         error_line("product is required")},
        {{{"ORVA_API_BASE_URL", "http://127.0.0.1:9"}, {"ORVA_AUTH_TOKEN", "t"}}, R"({"product":{}})",
         error_line("product is required")},
        {{}, R"({"product":[]})", R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"invalid params"}})" "\n"},
        {{}, R"({"product":"p"})", R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"invalid params"}})" "\n"},
    };
    for (const auto& c : cases) {
        WorkerRun run = run_worker(analyze_line(c.params), c.env);
        EXPECT_EQ(run.out, c.response) << c.params;
    }
}

TEST(AnalyzeProduct, PostsTheRequestAndReturnsTheToolArguments) {
    test::TestGateway gateway;
    gateway.enqueue({.status = 200, .body = tool_reply(R"({"summary":"好","actions":[]})", R"("content":"说明",)")});
    Env env = {{"ORVA_API_BASE_URL", " " + gateway.base_url() + "/// "},
               {"ORVA_AUTH_TOKEN", "\u3000secret-token\n"},
               {"ORVA_AI_PROMOTION_MODEL", "  "}};
    WorkerRun run = run_worker(analyze_line(R"({"product":{"productName":"A&B","id":"p-1"},"prompt":"  要求 ","model":" m1 "})"), env);
    EXPECT_EQ(run.out, R"({"jsonrpc":"2.0","id":3,"result":{"productId":"p-1","prompt":"要求",)"
                       R"("result":{"actions":[],"summary":"好"},"content":"说明","toolCallId":"call-1","model":"m1"}})" "\n");
    EXPECT_TRUE(std::regex_match(run.err, std::regex(
        R"(\[vornel-worker\] \S+ \S+ \[ai-promotion-agent\] analyze saved result for product=p-1\n)"))) << run.err;
    EXPECT_EQ(run.err.find("secret-token"), std::string::npos);

    auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/v1/chat/completions");
    EXPECT_EQ(r.header("Authorization"), "Bearer secret-token");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    std::string tool = encoded(save_result_tool());
    EXPECT_EQ(r.body,
              R"({"model":"m1","messages":[{"role":"system","content":"你是AI推广分析智能体。你必须调用save_result工具保存分析结果，不要只用自然语言回答。"},)"
              R"({"role":"user","content":"请基于以下商品推广数据完成分析，并调用save_result输出结构化结果。\n\n商品数据：\n{\n  \"id\": \"p-1\",\n  \"productName\": \"A\\u0026B\"\n}\n\n分析要求：\n要求"}],)"
              R"("tools":[)" + tool + R"(],"enable_thinking":false,"temperature":0.2})");
}

TEST(AnalyzeProduct, DefaultsAndOmittedMembers) {
    test::TestGateway gateway;
    gateway.enqueue({.status = 200, .body = R"({"choices":[{"message":{"tool_calls":[{"function":{"name":"save_result","arguments":"null"}}]}}]})"});
    Env env = {{"ORVA_API_BASE_URL", gateway.base_url() + "/prefix/"}, {"ORVA_AUTH_TOKEN", "t"}};
    WorkerRun run = run_worker(analyze_line(R"({"product":{"id":42},"prompt":" \t"})"), env);
    std::string prompt;
    wire::write_string(prompt, default_analysis_prompt);
    EXPECT_EQ(run.out, R"({"jsonrpc":"2.0","id":3,"result":{"prompt":)" + prompt +
                           R"(,"result":null,"model":"deepseek-v4-flash"}})" "\n");
    EXPECT_NE(run.err.find("analyze saved result for product=\n"), std::string::npos);
    ASSERT_EQ(gateway.requests().size(), 1u);
    EXPECT_EQ(gateway.requests()[0].target, "/prefix/v1/chat/completions");
    EXPECT_NE(gateway.requests()[0].body.find(R"("model":"deepseek-v4-flash")"), std::string::npos);
}

TEST(AnalyzeProduct, GatewayFailuresReachTheHostWithTheirContext) {
    const std::string deep = std::string(wire::max_depth + 1, '[') + std::string(wire::max_depth + 1, ']');
    struct Case {
        test::Reply reply;
        std::string message;  // prefix of the error text
    };
    const Case cases[] = {
        {{.status = 401, .body = R"({"error":"bad token"})"}, R"(openai gateway returned 401: {"error":"bad token"})"},
        {{.status = 302, .body = "moved", .headers = {{"Location", "http://127.0.0.1:9/"}}}, "openai gateway returned 302: moved"},
        {{.status = 200, .body = ""}, "decode openai gateway response: "},
        {{.status = 200, .body = R"({"choices":[{"message":{"tool_calls":[{"function":{"name":"save_result","arguments":{}}}]}}]})"},
         "decode openai gateway response: "},
        {{.status = 200, .body = R"({"choices":[{"message":{"content":["a"]}}]})"}, "decode openai gateway response: "},
        {{.status = 200, .body = "null"}, "openai gateway returned no choices"},
        {{.status = 200, .body = tool_reply("not json")}, "decode save_result arguments: "},
        // Nested past the reader's limit, in the body and inside the arguments' text.
        {{.status = 200, .body = R"({"choices":[{"message":{"content":)" + deep + "}}]}"},
         "decode openai gateway response: "},
        {{.status = 200, .body = tool_reply(deep)}, "decode save_result arguments: "},
    };
    for (const auto& c : cases) {
        test::TestGateway gateway;
        gateway.enqueue(c.reply);
        WorkerRun run = run_worker(analyze_line(R"({"product":{"id":"p"}})"),
                                   {{"ORVA_API_BASE_URL", gateway.base_url()}, {"ORVA_AUTH_TOKEN", "t"}});
        std::smatch m;
        ASSERT_TRUE(std::regex_match(run.out, m, std::regex(R"(\{"jsonrpc":"2.0","id":3,"error":\{"code":-32020,"message":(".*")\}\}\n)")))
            << run.out;
        auto text = wire::parse(m[1].str());
        EXPECT_EQ(text->get<std::string>().rfind(c.message, 0), 0u) << text->get<std::string>();
        EXPECT_NE(run.err.find("[ai-promotion-agent] analyze failed: " + c.message), std::string::npos) << run.err;
    }
}

TEST(AnalyzeProduct, UnusableBaseUrlsFailAtTheRightStage) {
    const std::pair<const char*, const char*> cases[] = {
        {"gateway.invalid", "call openai gateway: "},
        {"127.0.0.1:8080", "create chat completion request: "},
        {"ftp://127.0.0.1", "call openai gateway: "},
        {"http://127.0.0.1:1", "call openai gateway: "},
    };
    for (const auto& [base, prefix] : cases) {
        WorkerRun run = run_worker(analyze_line(R"({"product":{"id":"p"}})"),
                                   {{"ORVA_API_BASE_URL", base}, {"ORVA_AUTH_TOKEN", "tok-SECRET"}});
        EXPECT_NE(run.out.find(std::string(R"("code":-32020,"message":")") + prefix), std::string::npos)
            << base << ": " << run.out;
        EXPECT_EQ((run.out + run.err).find("tok-SECRET"), std::string::npos);
    }
}

}  // namespace
}  // namespace vornel::promotion
