// The direct plan through its entry point, against a gateway answered in memory: the
// planner's prompt and user message, and the plan cut out of the model's reply and
// normalised.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "memory_gateway.h"
#include "promotion/direct_plan.h"
#include "support/records.h"

namespace vornel::promotion {
namespace {

using testing::content_reply;
using testing::decoded;
using testing::encoded;
using testing::expect_error_text;

constexpr std::string_view closing = "请严格按输出格式，只返回一个 JSON 对象，chapters 长度为 6。";
const std::string any_plan = R"({"chapters":[{"title":"x"}]})";

DirectPlanRequest named(std::string params = "{}") {
    params.insert(1, params.size() > 2 ? R"("product_name":"保温杯",)" : R"("product_name":"保温杯")");
    return decoded<DirectPlanRequest>(params);
}

TEST(GenerateDirectPlan, PlannerSystemPromptIsTwentyFiveLinesWithTheSixChaptersInOrder) {
    MemoryGateway gateway;
    gateway.answer(content_reply(any_plan));
    ASSERT_TRUE(generate_direct_plan(Analyzer(configured), gateway.context(), named()).ok());
    const ChatRequest sent = gateway.sent();
    ASSERT_EQ(sent.messages.size(), 2u);
    EXPECT_EQ(sent.messages[0].role, "system");
    const std::string& prompt = sent.messages[0].content;
    EXPECT_EQ(std::count(prompt.begin(), prompt.end(), '\n'), 24);
    EXPECT_NE(prompt.back(), '\n');
    std::size_t at = prompt.find("\"chapters\": [");
    ASSERT_NE(at, std::string::npos);
    for (std::string_view title : {"市场截面洞察", "核心创意概念", "视觉元素拆解", "文案排版微方案",
                                   "场景适配与延展", "行动与测试指南"}) {
        std::string quoted = "\"title\": \"" + std::string(title) + "\"";
        std::size_t next = prompt.find(quoted, at);
        ASSERT_NE(next, std::string::npos) << title;
        at = next;
    }
}

TEST(GenerateDirectPlan, PlannerUserMessageHasOnlyThePartsTheRequestHas) {
    struct Case {
        const char* name;
        const char* params;  // besides the product name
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
        MemoryGateway gateway;
        gateway.answer(content_reply(any_plan));
        ASSERT_TRUE(generate_direct_plan(Analyzer(configured), gateway.context(), named(c.params)).ok()) << c.name;
        const ChatRequest sent = gateway.sent();
        ASSERT_EQ(sent.messages.size(), 2u) << c.name;
        EXPECT_EQ(sent.messages[1].role, "user") << c.name;
        EXPECT_EQ(sent.messages[1].content, c.user) << c.name;
    }
}

TEST(GenerateDirectPlan, CutsTheObjectOutOfTheReplyAndNormalisesIt) {
    struct Case {
        const char* name;
        std::string content;
        std::string plan;  // the plan answered, encoded
    };
    // The task's own members are the worker's, whatever the model wrote into them.
    const std::string task = R"({"project_name":"保温杯AI策划任务","status":"draft","source":"ai",)";
    const std::string minimal =
        R"({"chapters":[{"number":1,"title":"市场截面洞察","summary":"s","sections":[{"number":"1.1","title":"t","content":"四个汉字"}]}]})";
    const std::string minimal_plan =
        task + R"("product_summary":"","word_count_estimate":4,)"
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
         task + R"("product_summary":"一句话定位",)"
         R"("word_count_estimate":10,"chapters":[)"
         R"({"number":1,"title":"市场截面洞察","status":"done","summary":" 摘要不计数 ","sections":[)"
         R"({"number":"1.1","title":"甲","content":" 四个汉字 "},{"number":"x","title":"乙","content":"ab"}]},)"
         R"({"number":2,"title":"核心创意概念","status":"pending","summary":"","sections":[)"
         R"({"number":"2.1","title":"","content":"丙丁","bullets":["b"]}]},)"
         R"({"number":7,"title":"t","status":"done","summary":"","sections":null}],)"
         R"("keywords":["视觉锤","场景化"],"warnings":[" 原样保留 "]})"},
        {"null keywords", R"({"keywords":null,"chapters":[{"title":"x"}]})",
         task + R"("product_summary":"","word_count_estimate":0,)"
         R"("chapters":[{"number":1,"title":"x","status":"done","summary":"","sections":null}],"keywords":[]})"},
        {"keywords trimmed and kept once, in first-seen order and case",
         R"({"keywords":["\u3000a ","a",""," ","b","a\u3000","B"],"chapters":[{"title":"x"}]})",
         task + R"("product_summary":"","word_count_estimate":0,)"
         R"("chapters":[{"number":1,"title":"x","status":"done","summary":"","sections":null}],"keywords":["a","b","B"]})"},
    };
    for (const Case& c : cases) {
        MemoryGateway gateway;
        gateway.answer(content_reply(c.content));
        auto plan = generate_direct_plan(Analyzer(configured), gateway.context(), named());
        ASSERT_TRUE(plan.ok()) << c.name << ": " << plan.error().message;
        EXPECT_EQ(encoded(*plan), c.plan) << c.name;
    }
}

TEST(GenerateDirectPlan, NamesWhatIsWrongWithTheReply) {
    struct Case {
        const char* name;
        std::optional<std::string> content;  // none: a reply without choices
        std::string error;
    };
    const std::string decode = "decode direct plan json: ";
    const Case cases[] = {
        {"no choices", std::nullopt, "openai gateway returned no choices"},
        {"empty content", "", decode},
        {"not json", "抱歉，我无法生成方案。", decode},
        {"two objects", R"({"chapters":[]} 或者 {"chapters":[]})", decode},
        {"unclosed object", R"(```json {"chapters":[)", decode},
        {"chapters of the wrong type", R"({"chapters":"六个版块"})", decode + R"(cannot read string into array at "chapters")"},
        {"a list instead of an object", R"(["市场截面洞察"])", decode + "cannot read array into object"},
        {"braces inside a list are cut out", R"([{"chapters":[]}])", "direct plan returned no chapters"},
        {"empty chapters", R"({"chapters":[]})", "direct plan returned no chapters"},
        {"no chapters member", R"({"product_summary":"x"})", "direct plan returned no chapters"},
        {"null", "null", "direct plan returned no chapters"},
    };
    for (const Case& c : cases) {
        MemoryGateway gateway;
        gateway.answer(c.content ? content_reply(*c.content) : R"({"choices":[]})");
        auto plan = generate_direct_plan(Analyzer(configured), gateway.context(), named());
        ASSERT_FALSE(plan.ok()) << c.name;
        SCOPED_TRACE(c.name);
        expect_error_text(plan.error().message, c.error);
    }
}

// --- the template ----------------------------------------------------------------

// The template plan without counts; $NAME stands for the JSON-escaped trimmed name.
constexpr std::string_view template_plan =
    R"({"project_name":"$NAMEAI策划任务","status":"draft","source":"template",)"
    R"("product_summary":"$NAME的直接策划重点是收敛核心价值、补强可信证据，并用六个版块形成一致的视觉转化路径。",)"
    R"("word_count_estimate":0,"chapters":[)"
    R"({"number":1,"title":"市场截面洞察","status":"done","summary":"明确应占据的视觉关键词与差异化策略。","sections":[)"
    R"({"number":"1.1","title":"竞品现状总结","content":"基于类目高点击主图通用规律，优先用痛点对比替代产品堆砌。"},)"
    R"({"number":"1.2","title":"类目趋势分析","content":"围绕核心使用场景建立统一的视觉表达。"},)"
    R"({"number":"1.3","title":"我方核心视觉机会点","content":"占据明确视觉关键词，形成搜索结果中的记忆点。"}]},)"
    R"({"number":2,"title":"核心创意概念","status":"done","summary":"提出一句可记忆的创意核心短语并给出支撑。","sections":[)"
    R"({"number":"2.1","title":"创意核心短语","content":"$NAME的差异化视觉表达"},)"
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
    R"("warnings":["未连接 LLM 网关，已生成模板策划方案。"]})";

std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
    std::string out(text);
    for (auto at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size())) {
        out.replace(at, from.size(), to);
    }
    return out;
}

TEST(TemplateDirectPlan, SplicesTheTrimmedNameEscapedIntoEachOfItsPlaces) {
    struct Case {
        const char* name;  // as the request holds it
        const char* json;  // as the plan writes it
    };
    const Case cases[] = {
        {"保温杯", "保温杯"},
        {" \t保温杯\u3000", "保温杯"},
        {R"(杯"子\)", R"(杯\"子\\)"},
        {"<杯>&", R"(\u003c杯\u003e\u0026)"},
        {"杯\u2028子\u2029杯", R"(杯\u2028子\u2029杯)"},
        {"杯\n\x01", R"(杯\n\u0001)"},
        {"\xE4\xBF杯\xFF", R"(\ufffd\ufffd杯\ufffd)"},  // invalid UTF-8, each byte replaced
        {"{product}", "{product}"},                        // a value is never read for slots
    };
    for (const Case& c : cases) {
        DirectPlanRequest request;
        request.product_name = c.name;
        for (bool counted : {false, true}) {
            request.data_source.reset();
            std::string expected = replaced(template_plan, "$NAME", c.json);
            if (counted) {
                request.data_source = DirectPlanDataSource{3, 0, -1, 7};
                expected.insert(expected.size() - 1,
                                R"(,"data_source":{"ask_everyone_count":3,"review_count":0,)"
                                R"("competitor_count":-1,"material_count":7})");
            }
            auto plan = generate_direct_plan(Analyzer(Config{}), Context::with_timeout(std::chrono::seconds(5)), request);
            ASSERT_TRUE(plan.ok()) << c.name;
            EXPECT_EQ(encoded(*plan), expected) << c.name;
            EXPECT_EQ(chapter_count(*plan), 6u) << c.name;
            EXPECT_EQ(plan->source, "template") << c.name;
        }
    }
    DirectPlanRequest blank;
    blank.product_name = " \u3000";
    auto refused = generate_direct_plan(Analyzer(Config{}), Context::with_timeout(std::chrono::seconds(5)), blank);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "product_name is required");
}

}  // namespace
}  // namespace vornel::promotion
