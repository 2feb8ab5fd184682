#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "promotion/direct_plan.h"
#include "promotion/gateway.h"
#include "support/records.h"
#include "support/test_gateway.h"
#include "worker_process.h"

namespace vornel::promotion {
namespace {

using testing::encoded;
using testing::Env;
using testing::run_worker;
using testing::WorkerRun;

constexpr std::string_view closing = "请严格按输出格式，只返回一个 JSON 对象，chapters 长度为 6。";

// The template plan for "保温杯" with the counts {12, 0, -3, 7}, as the host receives it.
constexpr std::string_view template_plan_json =
    R"({"project_name":"保温杯AI策划任务","status":"draft","source":"template",)"
    R"("product_summary":"保温杯的直接策划重点是收敛核心价值、补强可信证据，并用六个版块形成一致的视觉转化路径。",)"
    R"("word_count_estimate":0,"chapters":[)"
    R"({"number":1,"title":"市场截面洞察","status":"done","summary":"明确应占据的视觉关键词与差异化策略。","sections":[)"
    R"({"number":"1.1","title":"竞品现状总结","content":"基于类目高点击主图通用规律，优先用痛点对比替代产品堆砌。"},)"
    R"({"number":"1.2","title":"类目趋势分析","content":"围绕核心使用场景建立统一的视觉表达。"},)"
    R"({"number":"1.3","title":"我方核心视觉机会点","content":"占据明确视觉关键词，形成搜索结果中的记忆点。"}]},)"
    R"({"number":2,"title":"核心创意概念","status":"done","summary":"提出一句可记忆的创意核心短语并给出支撑。","sections":[)"
    R"({"number":"2.1","title":"创意核心短语","content":"保温杯的差异化视觉表达"},)"
    R"({"number":"2.2","title":"创意支撑","content":"将核心卖点翻译为可感知的视觉利益。"}]},)"
    R"({"number":3,"title":"视觉元素拆解","status":"done","summary":"给出具体 HEX 配色、构图框架与场景元素。","sections":[)"
    R"({"number":"3.1","title":"配色方案","content":"背景色 / 产品辅色 / 文案撞色的具体 HEX 色值。"},)"
    R"({"number":"3.2","title":"构图框架","content":"视觉焦点、三级信息层级与元素排列。"},)"
    R"({"number":"3.3","title":"场景元素","content":"场景氛围、道具与人物状态。"}]},)"
    R"({"number":4,"title":"文案排版微方案","status":"done","summary":"规定主标题、副标题与组合关系。","sections":[)"
    R"({"number":"4.1","title":"主标题","content":"具体文字、字体、大小与位置。"},)"
    R"({"number":"4.2","title":"副标题/卖点标签","content":"每个标签的文字、字体、大小与位置。"},)"
    R"({"number":"4.3","title":"组合关系","content":"文案元素之间的排列与对齐方式。"}]},)"
    R"({"number":5,"title":"场景适配与延展","status":"done","summary":"适配人群触点与营销节点。","sections":[)"
    R"({"number":"5.1","title":"人群触点适配","content":"不同人群的视觉调整策略。"},)"
    R"({"number":"5.2","title":"营销节点适配","content":"618 / 母亲节 / 儿童节等节点的色彩、文案、场景微调。"}]},)"
    R"({"number":6,"title":"行动与测试指南","status":"done","summary":"给出设计师落地要点与 A/B 测试方案。","sections":[)"
    R"({"number":"6.1","title":"设计师落地要点","content":"必须执行的核心要素与可调整细节。"},)"
    R"({"number":"6.2","title":"A/B 测试方案","content":"2-3 个测试方向的具体内容。"}]}],)"
    R"("keywords":["场景化","差异化卖点","视觉锤","可信证据"],)"
    R"("warnings":["未连接 LLM 网关，已生成模板策划方案。"],)"
    R"("data_source":{"ask_everyone_count":12,"review_count":0,"competitor_count":-3,"material_count":7}})";

constexpr std::string_view template_counts =
    R"(,"data_source":{"ask_everyone_count":12,"review_count":0,"competitor_count":-3,"material_count":7})";

ChatResponse replying(std::string content) {
    ChatResponse r;
    r.choices.push_back({ChatMessage{"assistant", std::move(content), {}}, "stop"});
    return r;
}

// The plan in a reply, as the operation takes it.
Result<DirectPlanResult> extract(ChatResponse& response) {
    auto content = take_content(response);
    if (!content) return content.error();
    return read_direct_plan(*content);
}

std::string request_line(int id, std::string_view params) {
    std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                       R"(,"method":"AiPromotion.GenerateDirectProductPlan","params":)";
    line.append(params).append("}\n");
    return line;
}

std::string result_line(int id, std::string_view result) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":)" + std::string(result) + "}";
}

std::string error_line(int id, int code, std::string_view message) {
    std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"error":{"code":)" +
                       std::to_string(code) + R"(,"message":)";
    wire::write_string(line, message);
    return line + "}}";
}

// The worker's log lines without the logger's prefix and time stamp.
std::vector<std::string> logged(const std::string& err) {
    static const std::regex header(R"(^\[vornel-worker\] \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    std::vector<std::string> messages;
    for (const std::string& line : testing::lines_of(err)) {
        std::smatch m;
        EXPECT_TRUE(std::regex_search(line, m, header)) << line;
        messages.push_back(m.suffix());
    }
    return messages;
}

Env gateway_env(const test::TestGateway& gateway) {
    return {{"ORVA_API_BASE_URL", gateway.base_url()}, {"ORVA_AUTH_TOKEN", "secret"}};
}

TEST(PlannerSystemPrompt, IsTwentyFiveLinesWithTheSixChaptersInOrder) {
    std::string_view prompt = planner_system_prompt;
    EXPECT_EQ(std::count(prompt.begin(), prompt.end(), '\n'), 24);
    EXPECT_NE(prompt.back(), '\n');
    std::size_t at = prompt.find("\"chapters\": [");
    ASSERT_NE(at, std::string_view::npos);
    for (std::string_view title : {"市场截面洞察", "核心创意概念", "视觉元素拆解", "文案排版微方案",
                                   "场景适配与延展", "行动与测试指南"}) {
        std::string quoted = "\"title\": \"" + std::string(title) + "\"";
        std::size_t next = prompt.find(quoted, at);
        ASSERT_NE(next, std::string_view::npos) << title;
        at = next;
    }
}

TEST(PlannerUserMessage, AppendsOnlyThePartsTheRequestHas) {
    struct Case {
        const char* name;
        const char* params;
        std::string user;
    };
    const std::string tail(closing);
    const Case cases[] = {
        {"name only", R"({})", "产品名称：保温杯\n" + tail},
        {"selling points trimmed, blank lines dropped",
         "{\"core_selling_points\":\"24小时保温\\n\\n  一键开盖 \\r\\n\"}",
         "产品名称：保温杯\n核心卖点：\n- 24小时保温\n- 一键开盖\n" + tail},
        {"blank selling points", R"({"core_selling_points":" \n\u3000\r\n"})", "产品名称：保温杯\n" + tail},
        {"images without selling points", R"({"product_images":["a.png",""]})",
         "产品名称：保温杯\n产品图片：2 张\n" + tail},
        {"every part, counts as sent",
         R"({"core_selling_points":"轻","product_images":["a"],)"
         R"("data_source":{"ask_everyone_count":0,"review_count":-5,"competitor_count":3,"material_count":120}})",
         "产品名称：保温杯\n核心卖点：\n- 轻\n数据来源：\n  - 问大家：0 条\n  - 评价：-5 条\n"
         "  - 竞品：3 个\n  - 素材：120 个\n产品图片：1 张\n" + tail},
        {"empty counts record", R"({"data_source":{}})",
         "产品名称：保温杯\n数据来源：\n  - 问大家：0 条\n  - 评价：0 条\n  - 竞品：0 个\n  - 素材：0 个\n" + tail},
    };
    for (const Case& c : cases) {
        auto params = wire::parse(c.params);
        ASSERT_TRUE(params.ok()) << c.name;
        DirectPlanRequest request;
        ASSERT_TRUE(wire::decode(*params, request).ok()) << c.name;
        EXPECT_EQ(planner_user_message(request, "保温杯"), c.user) << c.name;
    }
}

TEST(ReadDirectPlan, CutsTheObjectOutOfTheReplyAndNormalisesIt) {
    struct Case {
        const char* name;
        std::string content;
        std::string plan;  // the extracted plan, encoded
    };
    const std::string minimal =
        R"({"chapters":[{"number":1,"title":"市场截面洞察","summary":"s","sections":[{"number":"1.1","title":"t","content":"四个汉字"}]}]})";
    const std::string minimal_plan =
        R"({"project_name":"","status":"","source":"","product_summary":"","word_count_estimate":4,)"
        R"("chapters":[{"number":1,"title":"市场截面洞察","status":"done","summary":"s",)"
        R"("sections":[{"number":"1.1","title":"t","content":"四个汉字"}]}],"keywords":[]})";
    const Case cases[] = {
        {"bare object", minimal, minimal_plan},
        {"markdown fence", "```json\n" + minimal + "\n```", minimal_plan},
        {"prose around it", "好的，方案如下：\n" + minimal + "\n以上供参考。", minimal_plan},
        {"white space and a trailing note", " \u3000\n" + minimal + "（完）\n", minimal_plan},
        {"repairs and counts",
         R"({"project_name":"模型起的名","status":"final","source":"model","product_summary":" 一句话定位\u3000",)"
         R"("word_count_estimate":999,"keywords":[" 视觉锤","视觉锤","","场景化"],"warnings":[" 原样保留 "],)"
         R"("data_source":{"review_count":5},"extra":{"ignored":true},"chapters":[)"
         R"({"number":0,"title":" 市场截面洞察 ","summary":" 摘要不计数 ","sections":[)"
         R"({"title":" 甲 ","content":" 四个汉字 "},{"number":"x","title":"乙","content":"ab"}]},)"
         R"({"number":-3,"title":"核心创意概念","status":"pending","sections":[{"content":"丙丁","bullets":["b"]}]},)"
         R"({"number":7,"title":"t","status":null,"sections":null}]})",
         R"({"project_name":"模型起的名","status":"final","source":"model","product_summary":"一句话定位",)"
         R"("word_count_estimate":10,"chapters":[)"
         R"({"number":1,"title":"市场截面洞察","status":"done","summary":" 摘要不计数 ","sections":[)"
         R"({"number":"1.1","title":"甲","content":" 四个汉字 "},{"number":"x","title":"乙","content":"ab"}]},)"
         R"({"number":2,"title":"核心创意概念","status":"pending","summary":"","sections":[)"
         R"({"number":"2.1","title":"","content":"丙丁","bullets":["b"]}]},)"
         R"({"number":7,"title":"t","status":"done","summary":"","sections":null}],)"
         R"("keywords":["视觉锤","场景化"],"warnings":[" 原样保留 "],)"
         R"("data_source":{"ask_everyone_count":0,"review_count":5,"competitor_count":0,"material_count":0}})"},
        {"null keywords", R"({"keywords":null,"chapters":[{"title":"x"}]})",
         R"({"project_name":"","status":"","source":"","product_summary":"","word_count_estimate":0,)"
         R"("chapters":[{"number":1,"title":"x","status":"done","summary":"","sections":null}],"keywords":[]})"},
    };
    for (const Case& c : cases) {
        auto response = replying(c.content);
        auto plan = extract(response);
        ASSERT_TRUE(plan.ok()) << c.name << ": " << plan.error().message;
        EXPECT_EQ(encoded(*plan), c.plan) << c.name;
    }
}

TEST(ReadDirectPlan, NamesWhatIsWrongWithTheReply) {
    struct Case {
        const char* name;
        std::optional<std::string> content;  // none: a reply without choices
        std::string error;                   // the whole text, or the prefix before the reader's message
    };
    const std::string decode = "decode direct plan json: ";
    const Case cases[] = {
        {"no choices", std::nullopt, "openai gateway returned no choices"},
        {"empty content", "", decode},
        {"not json", "抱歉，我无法生成方案。", decode},
        {"two objects", R"({"chapters":[]} 或者 {"chapters":[]})", decode},
        {"unclosed object", R"(```json {"chapters":[)", decode},
        {"chapters of the wrong type", R"({"chapters":"六个版块"})", decode},
        {"a list instead of an object", R"(["市场截面洞察"])", decode},
        {"braces inside a list are cut out", R"([{"chapters":[]}])", "direct plan returned no chapters"},
        {"empty chapters", R"({"chapters":[]})", "direct plan returned no chapters"},
        {"no chapters member", R"({"product_summary":"x"})", "direct plan returned no chapters"},
        {"null", "null", "direct plan returned no chapters"},
    };
    for (const Case& c : cases) {
        ChatResponse response = c.content ? replying(*c.content) : ChatResponse{};
        auto plan = extract(response);
        ASSERT_FALSE(plan.ok()) << c.name;
        const std::string& message = plan.error().message;
        if (c.error == decode) {
            EXPECT_EQ(message.rfind(decode, 0), 0u) << c.name << ": " << message;
            EXPECT_GT(message.size(), decode.size()) << c.name;
        } else {
            EXPECT_EQ(message, c.error) << c.name;
        }
    }
}

TEST(DedupeStrings, KeepsFirstOccurrencesTrimmed) {
    EXPECT_EQ(dedupe_strings({"\u3000a ", "a", "", " ", "b", "a\u3000", "B"}),
              (std::vector<std::string>{"a", "b", "B"}));
}

// --- through the worker ---------------------------------------------------------------

TEST(DirectPlanWorker, AnswersFromTheTemplateWithoutAGateway) {
    WorkerRun run = run_worker(
        request_line(1, R"({"product_name":" 保温杯\u3000","core_selling_points":"保温","product_images":["a"],)"
                        R"("model":"m","data_source":{"ask_everyone_count":12,"review_count":0,)"
                        R"("competitor_count":-3,"material_count":7}})") +
        request_line(2, R"({"product_name":"保温杯"})"));
    std::string without_counts(template_plan_json);
    without_counts.erase(without_counts.find(template_counts), template_counts.size());

    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(testing::lines_of(run.out),
              (std::vector<std::string>{result_line(1, template_plan_json), result_line(2, without_counts)}));
    const std::string completed =
        "[ai-promotion-agent] direct plan completed product=保温杯AI策划任务 chapters=6 source=template";
    EXPECT_EQ(logged(run.err), (std::vector<std::string>{completed, completed}));
}

TEST(DirectPlanWorker, UsesTheTemplateUnlessBothSettingsAreSet) {
    test::TestGateway gateway;
    const Env envs[] = {
        {{"ORVA_API_BASE_URL", gateway.base_url()}},
        {{"ORVA_API_BASE_URL", gateway.base_url()}, {"ORVA_AUTH_TOKEN", " \t"}},
        {{"ORVA_AUTH_TOKEN", "secret"}},
        {{"ORVA_API_BASE_URL", "///"}, {"ORVA_AUTH_TOKEN", "secret"}},
    };
    for (const Env& env : envs) {
        WorkerRun run = run_worker(request_line(1, R"({"product_name":"杯"})"), env);
        auto lines = testing::lines_of(run.out);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(R"("source":"template")"), std::string::npos) << lines[0];
    }
    EXPECT_TRUE(gateway.requests().empty());
}

TEST(DirectPlanWorker, RequiresAProductNameBeforeAnythingElse) {
    test::TestGateway gateway;
    const Env envs[] = {{}, gateway_env(gateway)};
    for (const Env& env : envs) {
        WorkerRun run = run_worker(request_line(1, R"({"product_name":"\u3000 "})") +
                                       request_line(2, "{}") + request_line(3, R"({"product_name":5})"),
                                   env);
        EXPECT_EQ(testing::lines_of(run.out),
                  (std::vector<std::string>{error_line(1, -32022, "product_name is required"),
                                            error_line(2, -32022, "product_name is required"),
                                            error_line(3, -32602, "invalid params")}));
        EXPECT_EQ(logged(run.err),
                  (std::vector<std::string>{
                      "[ai-promotion-agent] direct plan failed product=\u3000  error=product_name is required",
                      "[ai-promotion-agent] direct plan failed product= error=product_name is required"}));
    }
    EXPECT_TRUE(gateway.requests().empty());
}

TEST(DirectPlanWorker, AsksTheModelWithoutToolsAndFillsInTheTasksOwnFields) {
    test::TestGateway gateway;
    const std::string plan =
        R"(```json
{"project_name":"别的名字","status":"final","source":"model","product_summary":"定位",)"
        R"("data_source":{"review_count":99},"chapters":[{"number":1,"title":"市场截面洞察","status":"done",)"
        R"("summary":"s","sections":[{"number":"1.1","title":"t","content":"内容"}]}],"keywords":["视觉锤"]}
```)";
    gateway.enqueue({.status = 200, .body = encoded(replying(plan))});
    gateway.enqueue({.status = 200, .body = encoded(replying(plan))});
    Env env = gateway_env(gateway);
    env.emplace_back("ORVA_AI_PROMOTION_MODEL", "house-model");

    WorkerRun run = run_worker(
        request_line(1, R"({"product_name":" 保温杯 ","model":" custom-model "})") +
            request_line(2, R"({"product_name":"保温杯","data_source":{"ask_everyone_count":1,)"
                            R"("review_count":-2,"competitor_count":0,"material_count":4}})"),
        env);

    const std::string body_prefix =
        R"({"project_name":"保温杯AI策划任务","status":"draft","source":"ai","product_summary":"定位",)"
        R"("word_count_estimate":2,"chapters":[{"number":1,"title":"市场截面洞察","status":"done",)"
        R"("summary":"s","sections":[{"number":"1.1","title":"t","content":"内容"}]}],"keywords":["视觉锤"])";
    EXPECT_EQ(testing::lines_of(run.out),
              (std::vector<std::string>{
                  result_line(1, body_prefix + "}"),
                  result_line(2, body_prefix +
                                     R"(,"data_source":{"ask_everyone_count":1,"review_count":-2,)"
                                     R"("competitor_count":0,"material_count":4}})")}));
    const std::string completed =
        "[ai-promotion-agent] direct plan completed product=保温杯AI策划任务 chapters=1 source=ai";
    EXPECT_EQ(logged(run.err), (std::vector<std::string>{completed, completed}));

    auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 2u);
    const char* models[] = {"custom-model", "house-model"};
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, "POST");
        EXPECT_EQ(requests[i].target, "/v1/chat/completions");
        auto body = wire::parse(requests[i].body);
        ASSERT_TRUE(body.ok()) << requests[i].body;
        EXPECT_FALSE(body->contains("tools"));
        EXPECT_EQ((*body)["model"], models[i]);
        EXPECT_EQ((*body)["enable_thinking"], false);
        EXPECT_NE(requests[i].body.find(R"("temperature":0.4)"), std::string::npos);
        ASSERT_EQ((*body)["messages"].size(), 2u);
        EXPECT_EQ((*body)["messages"][0]["role"], "system");
        EXPECT_EQ((*body)["messages"][0]["content"], planner_system_prompt);
        EXPECT_EQ((*body)["messages"][1]["role"], "user");
    }
    EXPECT_EQ(wire::parse(requests[0].body).value()["messages"][1]["content"],
              "产品名称：保温杯\n" + std::string(closing));
}

TEST(DirectPlanWorker, ReportsEveryFailureWithItsFullText) {
    test::TestGateway gateway;
    struct Case {
        test::Reply reply;
        std::string error;
    };
    const Case cases[] = {
        {{.status = 502, .body = "upstream down"}, "openai gateway returned 502: upstream down"},
        {{.status = 200, .body = R"({"choices":[]})"}, "openai gateway returned no choices"},
        {{.status = 200, .body = encoded(replying(R"({"chapters":[]})"))}, "direct plan returned no chapters"},
        {{.status = 200, .body = encoded(replying("{\"chapters\":[{\"number\":\"一\"}]}"))},
         "decode direct plan json: "},
    };
    std::string input;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        gateway.enqueue(cases[i].reply);
        input += request_line(static_cast<int>(i + 1), R"({"product_name":" 杯"})");
    }
    WorkerRun run = run_worker(input, gateway_env(gateway));
    auto lines = testing::lines_of(run.out);
    auto messages = logged(run.err);
    ASSERT_EQ(lines.size(), std::size(cases));
    ASSERT_EQ(messages.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto response = wire::parse(lines[i]);
        ASSERT_TRUE(response.ok()) << lines[i];
        EXPECT_EQ((*response)["error"]["code"], -32022) << lines[i];
        std::string message = (*response)["error"]["message"];
        EXPECT_EQ(message.rfind(cases[i].error, 0), 0u) << message;
        if (cases[i].error.ends_with(": ")) EXPECT_GT(message.size(), cases[i].error.size());
        else EXPECT_EQ(message, cases[i].error);
        EXPECT_EQ(messages[i], "[ai-promotion-agent] direct plan failed product= 杯 error=" + message);
    }
}

}  // namespace
}  // namespace vornel::promotion
