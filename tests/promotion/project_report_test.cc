// The project report through its entry point, against a gateway answered in memory:
// the template, the save_project_report tool, the reading of the model's call, and
// what the operation checks before calling.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "memory_gateway.h"
#include "promotion/project_report.h"
#include "support/records.h"

namespace vornel::promotion {
namespace {

using testing::decoded;
using testing::encoded;
using testing::expect_error_text;
using testing::tool_call_reply;

// Accepts whole seconds with Z or a numeric offset, and only as the last member of the object,
// since the pattern ends with the closing brace and the end of the text. The raw string needs its
// re delimiter because the pattern itself contains a parenthesis followed by a quote, which would
// end a plain one.
const std::regex generated_at(R"re("generatedAt":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)"\}$)re");

// The encoded report with its time checked and cut off, so the rest compares as bytes.
std::string without_time(std::string json) {
    std::smatch m;
    // A missing or malformed time is recorded as a failure without stopping the test. The text is
    // then returned whole, so the caller's comparison fails as well and shows it.
    if (!std::regex_search(json, m, generated_at)) {
        ADD_FAILURE() << "no RFC 3339 generatedAt at the end of " << json;
        return json;
    }
    // The match starts at the member's opening quote and includes the closing brace, so what
    // remains ends with the comma before generatedAt. That is why the expected template text ends
    // in a comma and has no closing brace.
    return json.substr(0, m.position(0));
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not expanded again: "a" to "aa" turns "aba" into "aabaa" and stops. The searched text must not
// be empty, as it would be found again at every step and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// --- the template --------------------------------------------------------------------

// $ID, $NAME and $CATEGORY stand for the JSON-escaped values of each case.
constexpr const char* template_report =
    R"({"projectId":"proj-1","projectName":"春季上新","productId":"$ID","productName":"$NAME",)"
    R"("summary":"$NAME的策划重点是收敛核心价值、补强可信证据，并用七个内容模块形成一致的转化路径。","sections":[)"
    R"({"title":"需求洞察","summary":"围绕$CATEGORY用户的使用场景与购买决策，优先回答舒适、效果和可信度问题。",)"
    R"("bullets":["聚焦高频使用场景，明确购买前的核心顾虑","用可验证参数和真实体验降低决策成本","把搜索、问答与评价信号统一到同一套需求标签"]},)"
    R"({"title":"痛点分析","summary":"当前页面需要减少同质化表达，并补足效果证明、使用边界和信任信息。",)"
    R"("bullets":["首屏卖点过多时，用户难以快速识别核心价值","利益点缺少证据支撑会降低转化意愿","不同人群和场景需要更清晰的内容分层"]},)"
    R"({"title":"差异化卖点打造","summary":"将$NAME塑造成兼顾体验、效果与设计感的场景化解决方案。",)"
    R"("bullets":["建立一个主卖点、两个支撑卖点的表达结构","将产品参数翻译成消费者可感知的利益","强化与竞品相比更具体、更可信的选择理由"]},)"
    R"({"title":"差异化文案生成","summary":"文案采用结果先行、证据跟进、场景收束的节奏。",)"
    R"("bullets":["主标题：$NAME，让核心体验一步到位","副标题：关键能力清晰可见，日常使用更轻松","行动文案：立即查看适合你的使用方案"]},)"
    R"({"title":"主图视觉方案","summary":"主图突出产品主体、核心利益点和一项可信证据，减少无效装饰。",)"
    R"("bullets":["产品主体占据主要视觉面积并保持轮廓清晰","主卖点控制在一句话内，字号层级明确","用场景或细节特写证明核心体验"]},)"
    R"({"title":"详情页视觉方案","summary":"详情页按需求共鸣、方案说明、证据建立、场景扩展、行动收口组织。",)"
    R"("bullets":["首屏快速说明用户问题和产品价值","中段用对比、结构拆解和真实反馈建立信任","尾段集中处理规格、适用范围和购买顾虑"]},)"
    R"({"title":"点击图差异化视觉方案","summary":"点击图针对不同人群只保留一个强触发点，并通过构图与颜色形成识别差异。",)"
    R"("bullets":["效果型：突出核心结果与关键数字","场景型：展示典型使用时刻和目标人群","品质型：强调材质、工艺与细节可信度"]}],)"
    R"("actions":["先完成主图主卖点与证据素材的统一","按七个模块重排详情页内容优先级","为效果型、场景型、品质型点击图分别制作测试版本"],)"
    R"("keywords":["场景化","差异化卖点","可信证据","转化路径","视觉一致性"],"model":"local-template",)";

// Covers the escaping of the three product values and their defaults. The expected text is built
// with slots of its own, unlike the braces used in the cases, so a value such as {category} passes
// through the test's own replacement untouched.
TEST(TemplateProjectReport, FillsNameAndCategoryIntoTheFixedTexts) {
    struct Case {
        const char* product;
        // The id, name and category are already escaped for JSON, because they are pasted into the
        // expected text and compared with the encoded report.
        const char* id, *name, *category;  // as they appear in the JSON text
    };
    // Values that are not strings count as missing: the number 42 gives an empty id, 7 gives the
    // default name and null the default category. A name of two spaces is kept as it is; unlike
    // the direct plan's product name, it is not trimmed.
    const Case cases[] = {
        {R"({"id":"p-1","productName":"<保温杯>","category":"家居&厨具"})", "p-1", R"(\u003c保温杯\u003e)",
         R"(家居\u0026厨具)"},
        {R"({"id":42,"productName":7,"category":null})", "", "当前商品", "当前类目"},
        {R"({"productName":"","category":""})", "", "当前商品", "当前类目"},
        {R"({"productName":"  "})", "", "  ", "当前类目"},
        // A value is written as it came, never read as a slot of the template.
        {R"({"productName":"{category}","category":"杯具"})", "", "{category}", "杯具"},
        {R"({"id":"p\"1","productName":"杯\"子\\","category":"a\u2028b\u2029"})", R"(p\"1)", R"(杯\"子\\)",
         R"(a\u2028b\u2029)"},
    };
    for (const auto& c : cases) {
        // Plans, analysis and the model do not shape the template.
        for (const char* extra : {"", R"(,"plans":[{"a":1}],"analysis":{"x":1},"model":"m")"}) {
            // The product's text goes in as the last member of the request; extra brings its own
            // leading comma, and the final brace closes the request, not the product.
            auto request = decoded<ProjectReportRequest>(std::string(R"({"projectId":"proj-1","projectName":"春季上新","product":)") +
                                        c.product + extra + "}");
            // The slots are filled one after another, so an inserted value that held $NAME or
            // $CATEGORY would be changed by a later pass. New cases must keep those texts out of
            // their values.
            std::string expected = replace_all(replace_all(replace_all(template_report, "$ID", c.id), "$NAME", c.name),
                                               "$CATEGORY", c.category);
            // With the empty configuration the report comes from the template, even on the pass
            // whose request names a model.
            auto report = generate_project_report(Analyzer(Config{}), Context::with_timeout(std::chrono::seconds(5)),
                                                  std::move(request));
            ASSERT_TRUE(report.ok()) << report.error().message;
            EXPECT_EQ(without_time(encoded(*report)), expected) << c.product << extra;
            EXPECT_EQ(section_count(*report), 7u) << c.product << extra;
        }
    }
}

// Invalid UTF-8 cannot come from a host's line, which the reader repairs; from code it
// is written as the writer writes it anywhere, each bad byte as \ufffd. A free-form
// product built from such a tree holds the same text, whose strings then read as U+FFFD.
TEST(TemplateProjectReport, WritesInvalidUtf8InTheRequestsValuesAsReplacements) {
    ProjectReportRequest request;
    // The literal is split because a hex escape takes every hex digit that follows: written as
    // one, the 1 would become part of the escape instead of a character of its own.
    request.project_id = "\xFF" "1";
    request.project_name = "春\xE4\xBF";
    // E4 BF is the start of a three-byte sequence cut short, C3 the start of a two-byte one and 80
    // a continuation byte with nothing before it. The first gives two replacements, one for each
    // byte, and the others one each.
    auto product = wire::FreeForm::of(wire::Value::object({{"id", "\x80"}, {"productName", "\xE4\xBF杯"}, {"category", "\xC3"}}));
    ASSERT_TRUE(product.ok());
    // The free-form text is already repaired when it is built, and its keys are sorted, so
    // category comes first although it was given last.
    EXPECT_EQ(product->text(), R"({"category":"\ufffd","id":"\ufffd","productName":"\ufffd\ufffd杯"})");
    request.product = std::move(*product);
    std::string expected = replace_all(replace_all(replace_all(template_report, "$ID", "\uFFFD"), "$NAME",
                                                   "\uFFFD\uFFFD杯"),
                                       "$CATEGORY", "\uFFFD");
    expected = replace_all(replace_all(expected, R"("proj-1")", R"("\ufffd1")"), R"("春季上新")", R"("春\ufffd\ufffd")");
    auto report = generate_project_report(Analyzer(Config{}), Context::with_timeout(std::chrono::seconds(5)),
                                          std::move(request));
    ASSERT_TRUE(report.ok()) << report.error().message;
    EXPECT_EQ(without_time(encoded(*report)), expected);
}

// --- the tool and its reply ----------------------------------------------------------

constexpr const char* tool_json =
    R"({"type":"function","function":{"name":"save_project_report","description":"保存完整的电商AI策划报告。",)"
    R"("parameters":{"additionalProperties":false,"properties":{)"
    R"("actions":{"items":{"type":"string"},"type":"array"},)"
    R"("keywords":{"items":{"type":"string"},"type":"array"},)"
    R"("sections":{"items":{"additionalProperties":false,"properties":{)"
    R"("bullets":{"items":{"type":"string"},"type":"array"},"summary":{"type":"string"},"title":{"type":"string"}},)"
    R"("required":["title","summary","bullets"],"type":"object"},"minItems":7,"type":"array"},)"
    R"("summary":{"type":"string"}},)"
    R"("required":["summary","sections","actions","keywords"],"type":"object"}}})";

// The id alone satisfies the demand for a product. With no name given, the template falls back to
// its default, which the test of the unconfigured operation relies on.
ProjectReportRequest with_product() { return decoded<ProjectReportRequest>(R"({"product":{"id":"p"}})"); }

// The arguments are passed as the text the model would have written, so a case can hand over
// broken JSON as easily as a valid report.
std::string report_call(const std::string& arguments) { return tool_call_reply("save_project_report", arguments); }

TEST(GenerateProjectReport, DeclaresTheSaveProjectReportSchemaTheModelFills) {
    MemoryGateway gateway;
    // One empty section is the least that is accepted. The schema asks for at least seven and
    // lists required members, but that guides the model only; the reply is refused just for having
    // no sections.
    gateway.answer(tool_call_reply("save_project_report", R"({"sections":[{}]})"));
    ASSERT_TRUE(generate_project_report(Analyzer(configured), gateway.context(), with_product()).ok());
    const ChatRequest sent = gateway.sent();
    ASSERT_EQ(sent.tools.size(), 1u);
    // A comparison of bytes: the keys inside parameters are in alphabetical order, and both object
    // levels forbid additional properties.
    EXPECT_EQ(encoded(sent.tools[0]), tool_json);
}

TEST(GenerateProjectReport, TakesTheFirstChoicesCallAndNeedsSections) {
    struct Case {
        std::string reply;
        std::string result;  // sections and content when taken, else the error text
    };
    // Two failures lie close together here. Arguments that do not decode, among them a list or
    // sections of the wrong type, give the decode error. Arguments that decode but leave the
    // sections absent, null or empty give the error about sections; null counts as a report with
    // nothing in it. In the last case the missing summary is read as an empty string and the
    // missing bullets stay null.
    const Case cases[] = {
        {R"({"choices":[]})", "openai gateway returned no choices"},
        {R"({})", "openai gateway returned no choices"},
        {R"({"choices":[{"message":{"content":"{\"sections\":[{}]}"}}]})", "model did not call save_project_report"},
        {tool_call_reply("Save_Project_Report", R"({"sections":[{}]})"), "model did not call save_project_report"},
        {R"({"choices":[{"message":{}},{"message":{"tool_calls":[{"function":{"name":"save_project_report",)"
         R"("arguments":"{\"sections\":[{}]}"}}]}}]})",
         "model did not call save_project_report"},
        {report_call("{oops"), "decode save_project_report arguments: "},
        {report_call(""), "decode save_project_report arguments: "},
        {report_call("[]"), "decode save_project_report arguments: "},
        {report_call(R"({"sections":{}})"), "decode save_project_report arguments: "},
        {report_call(R"({"sections":[{"bullets":"x"}]})"), "decode save_project_report arguments: "},
        {report_call("null"), "save_project_report returned no sections"},
        {report_call("{}"), "save_project_report returned no sections"},
        {report_call(R"({"sections":null,"summary":"s"})"), "save_project_report returned no sections"},
        {report_call(R"({"sections":[]})"), "save_project_report returned no sections"},
        // The first call of the tool is taken even when a later one would do.
        {R"({"choices":[{"message":{"tool_calls":[{"function":{"name":"save_project_report","arguments":"{}"}},)"
         R"({"function":{"name":"save_project_report","arguments":"{\"sections\":[{}]}"}}]}}]})",
         "save_project_report returned no sections"},
        // Other tools are passed over, and the call's type is not looked at.
        {R"({"choices":[{"message":{"content":"附言","tool_calls":[{"function":{"name":"other","arguments":"[]"}},)"
         R"({"type":"x","function":{"name":"save_project_report","arguments":"{\"sections\":[{\"title\":\"t\"}]}"}}]}}]})",
         R"([{"title":"t","summary":"","bullets":null}] 附言)"},
    };
    for (const auto& c : cases) {
        MemoryGateway gateway;
        gateway.answer(c.reply);
        auto report = generate_project_report(Analyzer(configured), gateway.context(), with_product());
        SCOPED_TRACE(c.reply);
        // A report that was taken is flattened to its encoded sections, a space and the message's
        // content, so the last case also shows that prose beside the call is kept. Failures use
        // the same check with their message.
        expect_error_text(report ? encoded(report->sections) + " " + report->content : report.error().message, c.result);
    }
}

// Runs with and without a configured gateway, since the check has to come before the choice
// between template and model. An empty product object is refused like a missing one, even when the
// project is named.
TEST(GenerateProjectReport, NeedsAProductBeforeAnythingElse) {
    for (const Config& config : {Config{}, configured}) {
        for (const char* request : {"{}", R"({"product":null})", R"({"product":{},"projectId":"p"})"}) {
            // No answer is queued, so a post would fail the test by itself, before the check that
            // nothing was posted.
            MemoryGateway gateway;
            auto report = generate_project_report(Analyzer(config), gateway.context(),
                                                  decoded<ProjectReportRequest>(request));
            ASSERT_FALSE(report.ok()) << request;
            EXPECT_EQ(report.error().message, "product is required") << request;
            EXPECT_TRUE(gateway.posted().empty()) << request;
        }
    }
}

// Either setting missing is enough to choose the template. Both are judged after trimming: a token
// of one space is no token, and a base URL of slashes alone has nothing left once its trailing
// slashes are removed.
TEST(GenerateProjectReport, AnswersFromTheTemplateWithoutBaseUrlOrToken) {
    const Config configs[] = {{"", "t", "m"}, {"http://gateway.test", " ", "m"}, {"///", "t", "m"}};
    for (const Config& config : configs) {
        MemoryGateway gateway;
        auto report = generate_project_report(Analyzer(config), gateway.context(), with_product());
        ASSERT_TRUE(report.ok()) << config.base_url << ": " << report.error().message;
        // The model named in the configuration is not reported; the report says that the template
        // wrote it.
        EXPECT_EQ(report->model, "local-template");
        EXPECT_EQ(report->product_name, "当前商品");
        EXPECT_TRUE(gateway.posted().empty()) << config.base_url;
    }
}

TEST(GenerateProjectReport, TakesRecordsNestedToTheReadersLimit) {
    // Half the reader's limit is deep enough for a recursive copy of the record to
    // exhaust the stack under the sanitizers; the whole limit would only make the
    // indented source document slow to write.
    const std::string nested = std::string(wire::max_depth / 2, '[') + std::string(wire::max_depth / 2, ']');
    MemoryGateway gateway;
    gateway.answer(report_call(R"({"sections":[{}]})"));
    // The nested lists sit inside the product, which sits inside the request, so the reader sees
    // two levels more than the text built above. That still leaves room below its limit.
    auto report = generate_project_report(Analyzer(configured), gateway.context(),
                                          decoded<ProjectReportRequest>(R"({"product":{"id":"p","x":)" + nested + "}}"));
    EXPECT_TRUE(report.ok()) << report.error().message;
    // A single post shows that the deep record went all the way into a request to the model and
    // was not turned away before it.
    EXPECT_EQ(gateway.posted().size(), 1u);
}

}  // namespace
}  // namespace vornel::promotion
