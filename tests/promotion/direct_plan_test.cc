// The direct plan through its header: the planner's prompt and user message, and the
// plan cut out of the model's reply and normalised.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "promotion/direct_plan.h"
#include "promotion/gateway.h"
#include "support/records.h"

namespace vornel::promotion {
namespace {

using testing::encoded;

constexpr std::string_view closing = "请严格按输出格式，只返回一个 JSON 对象，chapters 长度为 6。";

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

}  // namespace
}  // namespace vornel::promotion
