#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "promotion/project_report.h"
#include "support/records.h"
#include "support/test_gateway.h"
#include "worker_process.h"

namespace vornel::promotion {
namespace {

using testing::decoded;
using testing::encoded;
using testing::Env;
using testing::lines_of;
using testing::run_worker;
using testing::WorkerRun;

const std::regex generated_at(R"re("generatedAt":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)"\}$)re");

// The encoded report with its time checked and cut off, so the rest compares as bytes.
std::string without_time(std::string json) {
    std::smatch m;
    if (!std::regex_search(json, m, generated_at)) {
        ADD_FAILURE() << "no RFC 3339 generatedAt at the end of " << json;
        return json;
    }
    return json.substr(0, m.position(0));
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Equal, or for a text that ends in ": " (a fixed context before a reader's or
// client's own words), starting with it and going on.
void expect_text(const std::string& got, const std::string& want) {
    if (want.ends_with(": ")) {
        EXPECT_EQ(got.rfind(want, 0), 0u) << got;
        EXPECT_GT(got.size(), want.size()) << got;
    } else {
        EXPECT_EQ(got, want);
    }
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

TEST(TemplateProjectReport, FillsNameAndCategoryIntoTheFixedTexts) {
    struct Case {
        const char* product;
        const char* id, *name, *category;  // as they appear in the JSON text
    };
    const Case cases[] = {
        {R"({"id":"p-1","productName":"<保温杯>","category":"家居&厨具"})", "p-1", R"(\u003c保温杯\u003e)",
         R"(家居\u0026厨具)"},
        {R"({"id":42,"productName":7,"category":null})", "", "当前商品", "当前类目"},
        {R"({"productName":"","category":""})", "", "当前商品", "当前类目"},
        {R"({"productName":"  "})", "", "  ", "当前类目"},
    };
    for (const auto& c : cases) {
        // Plans, analysis and the model do not shape the template.
        for (const char* extra : {"", R"(,"plans":[{"a":1}],"analysis":{"x":1},"model":"m")"}) {
            auto request = decoded<ProjectReportRequest>(std::string(R"({"projectId":"proj-1","projectName":"春季上新","product":)") +
                                        c.product + extra + "}");
            std::string expected = replace_all(replace_all(replace_all(template_report, "$ID", c.id), "$NAME", c.name),
                                               "$CATEGORY", c.category);
            EXPECT_EQ(without_time(encoded(template_project_report(request))), expected) << c.product << extra;
        }
    }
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

std::string call_reply(const std::string& arguments, const std::string& name = "save_project_report") {
    std::string args;
    wire::write_string(args, arguments);
    return R"({"choices":[{"message":{"tool_calls":[{"function":{"name":")" + name + R"(","arguments":)" + args +
           "}}]}}]}";
}

// The model's report in a reply, as the operation takes it.
Result<ProjectReport> extract(ChatResponse& reply) {
    auto called = take_tool_call(reply, "save_project_report");
    if (!called) return called.error();
    return read_project_report(std::move(*called));
}

TEST(ReadProjectReport, TakesTheFirstChoicesCallAndNeedsSections) {
    struct Case {
        std::string reply;
        std::string result;  // sections and content when taken, else the error text
    };
    const Case cases[] = {
        {R"({"choices":[]})", "openai gateway returned no choices"},
        {R"({})", "openai gateway returned no choices"},
        {R"({"choices":[{"message":{"content":"{\"sections\":[{}]}"}}]})", "model did not call save_project_report"},
        {call_reply(R"({"sections":[{}]})", "Save_Project_Report"), "model did not call save_project_report"},
        {R"({"choices":[{"message":{}},{"message":{"tool_calls":[{"function":{"name":"save_project_report",)"
         R"("arguments":"{\"sections\":[{}]}"}}]}}]})",
         "model did not call save_project_report"},
        {call_reply("{oops"), "decode save_project_report arguments: "},
        {call_reply(""), "decode save_project_report arguments: "},
        {call_reply("[]"), "decode save_project_report arguments: "},
        {call_reply(R"({"sections":{}})"), "decode save_project_report arguments: "},
        {call_reply(R"({"sections":[{"bullets":"x"}]})"), "decode save_project_report arguments: "},
        {call_reply("null"), "save_project_report returned no sections"},
        {call_reply("{}"), "save_project_report returned no sections"},
        {call_reply(R"({"sections":null,"summary":"s"})"), "save_project_report returned no sections"},
        {call_reply(R"({"sections":[]})"), "save_project_report returned no sections"},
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
        ChatResponse reply = decoded<ChatResponse>(c.reply);
        auto report = extract(reply);
        std::string got = report ? encoded(report->sections) + " " + report->content : report.error().message;
        expect_text(got, c.result);
    }
}

TEST(GenerateProjectReport, NeedsAProductBeforeAnythingElse) {
    // An address nothing listens on: reaching it would fail differently.
    const Config configs[] = {{}, {"http://127.0.0.1:1", "t", ""}};
    for (const Config& config : configs) {
        for (const char* request : {"{}", R"({"product":null})", R"({"product":{},"projectId":"p"})"}) {
            auto report = generate_project_report(Analyzer(config), Context::with_timeout(std::chrono::seconds(5)),
                                                  decoded<ProjectReportRequest>(request));
            ASSERT_FALSE(report.ok()) << request;
            EXPECT_EQ(report.error().message, "product is required") << request;
        }
    }
}

TEST(GenerateProjectReport, AnswersFromTheTemplateWithoutBaseUrlOrToken) {
    const Config configs[] = {{"", "t", "m"}, {"http://127.0.0.1:1", " ", "m"}, {"///", "t", "m"}};
    for (const Config& config : configs) {
        auto report = generate_project_report(Analyzer(config), Context::with_timeout(std::chrono::seconds(5)),
                                              decoded<ProjectReportRequest>(R"({"product":{"id":"p"}})"));
        ASSERT_TRUE(report.ok()) << config.base_url << ": " << report.error().message;
        EXPECT_EQ(report->model, "local-template");
        EXPECT_EQ(report->product_name, "当前商品");
    }
}

TEST(GenerateProjectReport, TakesRecordsNestedToTheReadersLimit) {
    // Half the reader's limit is deep enough for a recursive copy of the record to
    // exhaust the stack under the sanitizers; the whole limit would only make the
    // indented source document slow to write. Nothing listens at the address, so the
    // call fails after the document is written.
    const std::string nested = std::string(wire::max_depth / 2, '[') + std::string(wire::max_depth / 2, ']');
    auto report = generate_project_report(Analyzer({"http://127.0.0.1:1", "t", ""}),
                                          Context::with_timeout(std::chrono::seconds(5)),
                                          decoded<ProjectReportRequest>(R"({"product":{"id":"p","x":)" + nested + "}}"));
    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.error().message.rfind("call openai gateway: ", 0), 0u) << report.error().message;
}

// --- through the worker --------------------------------------------------------------

std::string report_line(const std::string& params) {
    return R"({"jsonrpc":"2.0","id":7,"method":"AiPromotion.GenerateProjectReport","params":)" + params + "}\n";
}

std::string error_line(const std::string& message) {
    std::string out = R"({"jsonrpc":"2.0","id":7,"error":{"code":-32021,"message":)";
    wire::write_string(out, message);
    return out + "}}\n";
}

// The handler's log lines on standard error, without the logger's prefix and time.
std::vector<std::string> agent_lines(const WorkerRun& run) {
    std::vector<std::string> out;
    for (const std::string& line : lines_of(run.err)) {
        auto at = line.find("[ai-promotion-agent] ");
        out.push_back(at == std::string::npos ? line : line.substr(at));
    }
    return out;
}

Env gateway_env(const test::TestGateway& gateway) {
    return {{"ORVA_API_BASE_URL", gateway.base_url()}, {"ORVA_AUTH_TOKEN", "t"}};
}

TEST(GenerateProjectReportMethod, LogsStartAndOutcomeOfEveryAcceptedRequest) {
    struct Case {
        const char* params;
        std::string response;  // the whole line, or the start of the result for a template
        std::vector<std::string> log;
    };
    const std::string started = "[ai-promotion-agent] project report started ";
    const Case cases[] = {
        {"{}", error_line("product is required"),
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
        {R"({"product":[]})", R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"invalid params"}})" "\n", {}},
        {R"({"plans":{}})", R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"invalid params"}})" "\n", {}},
    };
    for (const auto& c : cases) {
        WorkerRun run = run_worker(report_line(c.params), {{"ORVA_API_BASE_URL", "http://127.0.0.1:1"}});
        EXPECT_EQ(run.out.substr(0, c.response.size()), c.response) << c.params;
        EXPECT_EQ(agent_lines(run), c.log) << c.params;
    }
}

TEST(GenerateProjectReportMethod, ConfiguredGatewayIsNotCalledWithoutAProduct) {
    test::TestGateway gateway;
    WorkerRun run = run_worker(report_line(R"({"product":null})"), gateway_env(gateway));
    EXPECT_EQ(run.out, error_line("product is required"));
    EXPECT_TRUE(gateway.requests().empty());
}

constexpr const char* system_message =
    R"({"role":"system","content":"你是电商AI策划专家。必须调用save_project_report工具输出完整、可执行的结构化策划报告。"})";
constexpr const char* user_intro =
    R"({"role":"user","content":"请基于以下项目、商品、推广计划和既有分析，生成完整策划报告。)"
    R"(报告需覆盖需求洞察、痛点分析、差异化卖点、文案、主图视觉、详情页视觉、点击图视觉七个模块。\n\n数据：\n)";

TEST(GenerateProjectReportMethod, PostsTheSourceDocumentAndTheTool) {
    struct Case {
        const char* params;
        Env extra_env;
        std::string body;
    };
    const std::string tail = R"("}],"tools":[)" + std::string(tool_json) + R"(],"enable_thinking":false,"temperature":0.35})";
    const Case cases[] = {
        {R"({"product":{"id":"p-1"}})",
         {},
         R"({"model":"deepseek-v4-flash","messages":[)" + std::string(system_message) + "," + user_intro +
             R"({\n  \"analysis\": null,\n  \"plans\": null,\n  \"product\": {\n    \"id\": \"p-1\"\n  },\n)"
             R"(  \"projectId\": \"\",\n  \"projectName\": \"\"\n})" + tail},
        {R"({"projectName":"双11 <大促>","projectId":"j-1","model":" \u3000m-req ","plans":[],)"
         R"("analysis":{"z":[1,2.5],"a":{"y":true,"b":null}},"product":{"productName":"杯","id":"p-1","tags":[]}})",
         {{"ORVA_AI_PROMOTION_MODEL", "m-env"}},
         R"({"model":"m-req","messages":[)" + std::string(system_message) + "," + user_intro +
             R"({\n  \"analysis\": {\n    \"a\": {\n      \"b\": null,\n      \"y\": true\n    },\n)"
             R"(    \"z\": [\n      1,\n      2.5\n    ]\n  },\n  \"plans\": [],\n)"
             R"(  \"product\": {\n    \"id\": \"p-1\",\n    \"productName\": \"杯\",\n    \"tags\": []\n  },\n)"
             R"(  \"projectId\": \"j-1\",\n  \"projectName\": \"双11 \\u003c大促\\u003e\"\n})" + tail},
        {R"({"product":{"id":"p-1"},"plans":[{"name":"计划A","budget":300},null]})",
         {{"ORVA_AI_PROMOTION_MODEL", " m-env "}},
         R"({"model":"m-env","messages":[)" + std::string(system_message) + "," + user_intro +
             R"({\n  \"analysis\": null,\n  \"plans\": [\n    {\n      \"budget\": 300,\n      \"name\": \"计划A\"\n    },\n)"
             R"(    null\n  ],\n  \"product\": {\n    \"id\": \"p-1\"\n  },\n)"
             R"(  \"projectId\": \"\",\n  \"projectName\": \"\"\n})" + tail},
    };
    for (const auto& c : cases) {
        test::TestGateway gateway;
        gateway.enqueue({.status = 200, .body = call_reply(R"({"sections":[{"title":"t"}]})")});
        Env env = gateway_env(gateway);
        env.insert(env.end(), c.extra_env.begin(), c.extra_env.end());
        WorkerRun run = run_worker(report_line(c.params), env);
        EXPECT_NE(run.out.find(R"("result":)"), std::string::npos) << run.out;
        auto requests = gateway.requests();
        ASSERT_EQ(requests.size(), 1u) << c.params;
        EXPECT_EQ(requests[0].target, "/v1/chat/completions");
        EXPECT_EQ(requests[0].body, c.body) << c.params;
    }
}

TEST(GenerateProjectReportMethod, WorkerOwnsIdentityProvenanceAndTime) {
    test::TestGateway gateway;
    std::string reply = R"({"choices":[{"message":{"role":"assistant","content":"以下是报告",)"
                        R"("tool_calls":[{"id":"c1","type":"function","function":{"name":"save_project_report","arguments":)";
    wire::write_string(reply, R"({"projectId":"x","projectName":"x","productId":"x","productName":"x",)"
                              R"("model":"x","content":"x","generatedAt":"x",)"
                              R"("Summary":" 模型总结 ","Sections":[{"Title":"需求","summary":"s","bullets":["a","a"]}],)"
                              R"("keywords":["k"],"extra":1})");
    reply += "}}]}}]}";
    gateway.enqueue({.status = 200, .body = reply});
    WorkerRun run = run_worker(
        report_line(R"({"projectId":"j-1","projectName":"项目","product":{"id":"p-1","category":"c"},"model":"m"})"),
        gateway_env(gateway));
    ASSERT_EQ(lines_of(run.out).size(), 1u) << run.out;
    std::string line = lines_of(run.out)[0];
    ASSERT_TRUE(line.ends_with("}")) << line;
    EXPECT_EQ(without_time(line.substr(0, line.size() - 1)),
              R"({"jsonrpc":"2.0","id":7,"result":{"projectId":"j-1","projectName":"项目","productId":"p-1","productName":"",)"
              R"("summary":" 模型总结 ","sections":[{"title":"需求","summary":"s","bullets":["a","a"]}],)"
              R"("actions":null,"keywords":["k"],"model":"m","content":"以下是报告",)");
    EXPECT_EQ(agent_lines(run).back(),
              "[ai-promotion-agent] project report completed project=j-1 product=p-1 sections=1 model=m");
}

TEST(GenerateProjectReportMethod, EmptyContentIsLeftOut) {
    test::TestGateway gateway;
    gateway.enqueue({.status = 200, .body = call_reply(R"({"summary":"s","sections":[{}],"actions":[]})")});
    WorkerRun run = run_worker(report_line(R"({"product":{"productName":"杯"}})"), gateway_env(gateway));
    std::string line = lines_of(run.out).at(0);
    EXPECT_EQ(without_time(line.substr(0, line.size() - 1)),
              R"({"jsonrpc":"2.0","id":7,"result":{"projectId":"","projectName":"","productId":"","productName":"杯",)"
              R"("summary":"s","sections":[{"title":"","summary":"","bullets":null}],)"
              R"("actions":[],"keywords":null,"model":"deepseek-v4-flash",)");
}

TEST(GenerateProjectReportMethod, FailuresReachTheHostWithTheirFullText) {
    struct Case {
        test::Reply reply;
        std::string message;
    };
    const Case cases[] = {
        {{.status = 200, .body = call_reply(R"({"sections":[]})")}, "save_project_report returned no sections"},
        {{.status = 200, .body = call_reply("null")}, "save_project_report returned no sections"},
        {{.status = 200, .body = call_reply(R"({"summary":"s"})")}, "save_project_report returned no sections"},
        {{.status = 200, .body = R"({"choices":[{"message":{"content":"{\"sections\":[{}]}"}}]})"},
         "model did not call save_project_report"},
        {{.status = 200, .body = call_reply("[1]")}, "decode save_project_report arguments: "},
        {{.status = 200, .body = R"({"id":"x"})"}, "openai gateway returned no choices"},
        {{.status = 503, .body = "busy\n"}, "openai gateway returned 503: busy\n"},
    };
    for (const auto& c : cases) {
        test::TestGateway gateway;
        gateway.enqueue(c.reply);
        WorkerRun run = run_worker(report_line(R"({"projectId":"j","product":{"id":"p"}})"), gateway_env(gateway));
        std::smatch m;
        ASSERT_TRUE(std::regex_match(run.out, m, std::regex(R"(\{"jsonrpc":"2.0","id":7,"error":\{"code":-32021,"message":(".*")\}\}\n)")))
            << run.out;
        std::string text = wire::parse(m[1].str())->get<std::string>();
        expect_text(text, c.message);
        EXPECT_NE(run.err.find("[ai-promotion-agent] project report failed project=j product=p error=" + text),
                  std::string::npos)
            << run.err;
    }
}

}  // namespace
}  // namespace vornel::promotion
