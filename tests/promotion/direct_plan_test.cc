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
#include "support/template_plan.h"

namespace vornel::promotion {
namespace {

using testing::content_reply;
using testing::decoded;
using testing::encoded;
using testing::expect_error_text;

// The last line of every expected user message below. It carries no newline, so each message must
// end exactly at its full stop.
constexpr std::string_view closing = "请严格按输出格式，只返回一个 JSON 对象，chapters 长度为 6。";
// The least content these tests send that still gives a plan: one chapter with only a title. It
// serves the tests that look at what was sent, since an empty chapters list would fail the call
// before the request could be checked.
const std::string any_plan = R"({"chapters":[{"title":"x"}]})";

// Builds a request that always has a product name by inserting the member just after the opening
// brace. The params must therefore be the text of a JSON object that starts with its brace and
// does not name the product itself. The text {} has two characters and gets no comma; {"a":1}
// becomes {"product_name":"保温杯","a":1}.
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
    // Counts separators, not lines: 25 lines joined by 24 newlines. The check after it rules out a
    // final newline, which would otherwise make the same count mean 24 lines.
    EXPECT_EQ(std::count(prompt.begin(), prompt.end(), '\n'), 24);
    EXPECT_NE(prompt.back(), '\n');
    // The titles are looked for only from the opening of the chapters list in the prompt's sample
    // output, so a mention earlier in the prompt cannot satisfy the check.
    std::size_t at = prompt.find("\"chapters\": [");
    ASSERT_NE(at, std::string::npos);
    for (std::string_view title : {"市场截面洞察", "核心创意概念", "视觉元素拆解", "文案排版微方案",
                                   "场景适配与延展", "行动与测试指南"}) {
        std::string quoted = "\"title\": \"" + std::string(title) + "\"";
        // Each search starts where the previous title was found. A title that stands before its
        // predecessor is not found, so the loop checks the order as well as the presence.
        std::size_t next = prompt.find(quoted, at);
        ASSERT_NE(next, std::string::npos) << title;
        at = next;
    }
}

// Whole messages are compared, so a change of wording, indentation or order of the parts shows
// here. A part the request lacks must leave no heading and no blank line behind.
TEST(GenerateDirectPlan, PlannerUserMessageHasOnlyThePartsTheRequestHas) {
    struct Case {
        const char* name;
        const char* params;  // besides the product name
        std::string user;
    };
    const std::string tail(closing);
    // Counts are printed as they came, so 0 and -5 stay. The image count is the length of the
    // list, two for ["a.png",""], whatever its entries hold. A data_source that is present but has
    // no members still prints its four lines with zeros, while an absent one prints nothing.
    // Selling points are split at line ends and trimmed, and the ideographic space U+3000 counts
    // as white space, so a text of blanks alone drops the whole part.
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
        // A fresh gateway for each case: sent() expects exactly one recorded post, so a shared one
        // would fail from the second case on.
        MemoryGateway gateway;
        gateway.answer(content_reply(any_plan));
        ASSERT_TRUE(generate_direct_plan(Analyzer(configured), gateway.context(), named(c.params)).ok()) << c.name;
        const ChatRequest sent = gateway.sent();
        ASSERT_EQ(sent.messages.size(), 2u) << c.name;
        EXPECT_EQ(sent.messages[1].role, "user") << c.name;
        EXPECT_EQ(sent.messages[1].content, c.user) << c.name;
    }
}

// Compares the whole encoded plan, so the order of its members and the defaults filled in are
// checked along with the values. The first four cases wrap one object in different surroundings
// and must all give the same plan.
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
    // The estimate is 4 for the four characters of the section's content. The chapter's summary
    // "s" and the titles add nothing, and the count is of characters, not of UTF-8 bytes, which
    // would give 12.
    const std::string minimal_plan =
        task + R"("product_summary":"","word_count_estimate":4,)"
        R"("chapters":[{"number":1,"title":"市场截面洞察","status":"done","summary":"s",)"
        R"("sections":[{"number":"1.1","title":"t","content":"四个汉字"}]}],"keywords":[]})";
    // In the repairs case the estimate is 6 + 2 + 2 = 10: content is neither trimmed nor counted
    // without its outer spaces, and bullets are left out. Chapter numbers 0 and -3 give way to the
    // positions 1 and 2, while 7 is kept although it is third. A section without a number gets
    // chapter.position, such as 2.1, but "x" stays. A null status becomes done, while pending is
    // kept. The model's own estimate, data_source and unknown members do not reach the plan.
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

// Three kinds of failure are told apart: a reply without choices, content that does not decode as
// an object, and a decoded object without chapters.
TEST(GenerateDirectPlan, NamesWhatIsWrongWithTheReply) {
    struct Case {
        const char* name;
        std::optional<std::string> content;  // none: a reply without choices
        std::string error;
    };
    const std::string decode = "decode direct plan json: ";
    // The cut runs from the first opening brace to the last closing one. Two objects with prose
    // between them are thus taken as one text and fail to decode, although either alone would
    // decode and then lack chapters. A list without braces is decoded whole and refused as an
    // array, whereas one around an object loses its brackets. The text null decodes, and fails
    // only for want of chapters.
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
        // The shared helper does not know the case, so the trace puts its name into the helper's
        // failures.
        SCOPED_TRACE(c.name);
        expect_error_text(plan.error().message, c.error);
    }
}

// --- the template ----------------------------------------------------------------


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
        // Set on the record directly instead of through decoded(), so the raw control and invalid
        // bytes reach the operation without passing a JSON reader.
        request.product_name = c.name;
        for (bool counted : {false, true}) {
            request.data_source.reset();
            std::string expected = testing::template_plan_json(c.json);
            if (counted) {
                // The values follow the record's member order: ask everyone, review, competitor,
                // material. Zero and -1 are expected back unchanged. The text spliced into the
                // expected plan brings its own leading comma.
                request.data_source = DirectPlanDataSource{3, 0, -1, 7};
                expected = testing::template_plan_json(c.json, R"(,"data_source":{"ask_everyone_count":3,"review_count":0,)"
                                                               R"("competitor_count":-1,"material_count":7})");
            }
            // An empty configuration has neither a base URL nor a token, which makes the operation
            // answer from the template; no gateway is set up here to take a post.
            auto plan = generate_direct_plan(Analyzer(Config{}), Context::with_timeout(std::chrono::seconds(5)), request);
            ASSERT_TRUE(plan.ok()) << c.name;
            EXPECT_EQ(encoded(*plan), expected) << c.name;
            EXPECT_EQ(chapter_count(*plan), 6u) << c.name;
            EXPECT_EQ(plan->source, "template") << c.name;
        }
    }
    // A name of nothing but white space, U+3000 included, is empty once trimmed. It is refused
    // even where the template would answer.
    DirectPlanRequest blank;
    blank.product_name = " \u3000";
    auto refused = generate_direct_plan(Analyzer(Config{}), Context::with_timeout(std::chrono::seconds(5)), blank);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "product_name is required");
}

}  // namespace
}  // namespace vornel::promotion
