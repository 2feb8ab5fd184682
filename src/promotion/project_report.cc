#include "promotion/project_report.h"

#include <array>
#include <utility>

#include "platform/timestamp.h"
#include "promotion/analyzer.h"

namespace vornel::promotion {
namespace {

// --- the template report ------------------------------------------------------------
// Every text of the template lives here. "%s" marks the one place where a text takes
// the product's name or category; `Fill` says which.

enum class Fill { none, product_name, category };

struct TemplateText {
    std::string_view format;
    Fill fill = Fill::none;

    constexpr TemplateText(const char* f, Fill x = Fill::none) : format(f), fill(x) {}
};

struct TemplateSection {
    TemplateText title;
    TemplateText summary;
    std::array<TemplateText, 3> bullets;
};

constexpr std::string_view template_model = "local-template";
constexpr std::string_view default_product_name = "当前商品";
constexpr std::string_view default_category = "当前类目";

constexpr TemplateText template_summary{
    "%s的策划重点是收敛核心价值、补强可信证据，并用七个内容模块形成一致的转化路径。",
    Fill::product_name};

constexpr std::array<TemplateSection, 7> template_sections{{
    {"需求洞察",
     {"围绕%s用户的使用场景与购买决策，优先回答舒适、效果和可信度问题。", Fill::category},
     {{"聚焦高频使用场景，明确购买前的核心顾虑",
       "用可验证参数和真实体验降低决策成本",
       "把搜索、问答与评价信号统一到同一套需求标签"}}},
    {"痛点分析",
     "当前页面需要减少同质化表达，并补足效果证明、使用边界和信任信息。",
     {{"首屏卖点过多时，用户难以快速识别核心价值",
       "利益点缺少证据支撑会降低转化意愿",
       "不同人群和场景需要更清晰的内容分层"}}},
    {"差异化卖点打造",
     {"将%s塑造成兼顾体验、效果与设计感的场景化解决方案。", Fill::product_name},
     {{"建立一个主卖点、两个支撑卖点的表达结构",
       "将产品参数翻译成消费者可感知的利益",
       "强化与竞品相比更具体、更可信的选择理由"}}},
    {"差异化文案生成",
     "文案采用结果先行、证据跟进、场景收束的节奏。",
     {{{"主标题：%s，让核心体验一步到位", Fill::product_name},
       "副标题：关键能力清晰可见，日常使用更轻松",
       "行动文案：立即查看适合你的使用方案"}}},
    {"主图视觉方案",
     "主图突出产品主体、核心利益点和一项可信证据，减少无效装饰。",
     {{"产品主体占据主要视觉面积并保持轮廓清晰",
       "主卖点控制在一句话内，字号层级明确",
       "用场景或细节特写证明核心体验"}}},
    {"详情页视觉方案",
     "详情页按需求共鸣、方案说明、证据建立、场景扩展、行动收口组织。",
     {{"首屏快速说明用户问题和产品价值",
       "中段用对比、结构拆解和真实反馈建立信任",
       "尾段集中处理规格、适用范围和购买顾虑"}}},
    {"点击图差异化视觉方案",
     "点击图针对不同人群只保留一个强触发点，并通过构图与颜色形成识别差异。",
     {{"效果型：突出核心结果与关键数字",
       "场景型：展示典型使用时刻和目标人群",
       "品质型：强调材质、工艺与细节可信度"}}},
}};

constexpr std::array<std::string_view, 3> template_actions{
    "先完成主图主卖点与证据素材的统一",
    "按七个模块重排详情页内容优先级",
    "为效果型、场景型、品质型点击图分别制作测试版本",
};

constexpr std::array<std::string_view, 5> template_keywords{
    "场景化", "差异化卖点", "可信证据", "转化路径", "视觉一致性",
};

// --- the report through the model ---------------------------------------------------

constexpr std::string_view tool_name = "save_project_report";
constexpr std::string_view tool_description = "保存完整的电商AI策划报告。";
constexpr std::string_view system_prompt =
    "你是电商AI策划专家。必须调用save_project_report工具输出完整、可执行的结构化策划报告。";
constexpr std::string_view user_prompt_format =
    "请基于以下项目、商品、推广计划和既有分析，生成完整策划报告。报告需覆盖需求洞察、痛点分析、差异化卖点、文案、主图视觉、详情页视觉、点击图视觉七个模块。\n\n数据：\n%s";
constexpr double temperature = 0.35;
constexpr std::int64_t min_sections = 7;  // asked of the model, not enforced on its reply

// Puts `value` where the format's single "%s" stands; the value is taken as it is.
std::string fill(std::string_view format, std::string_view value) {
    std::string out(format);
    if (auto at = out.find("%s"); at != std::string::npos) out.replace(at, 2, value);
    return out;
}

std::string now() { return platform::rfc3339(platform::local_now()); }

wire::Value typed(const char* type) { return wire::Value{{"type", type}}; }

wire::Value list_of(wire::Value items) {
    wire::Value list = typed("array");
    list["items"] = std::move(items);
    return list;
}

// The free-form document the model works from. Every member is always present, so the
// model sees null for plans and analysis the host did not send. The free-form records
// are moved out of the request, not copied: the library copies a value recursively,
// and a record nested to the reader's limit would exhaust the stack.
wire::Value reportSource(ProjectReportRequest& request) {
    wire::Value source = wire::Value::object();
    source["projectId"] = request.ProjectID;
    source["projectName"] = request.ProjectName;
    source["product"] = std::move(request.Product);
    source["plans"] = request.Plans ? wire::Value(std::move(*request.Plans)) : wire::Value(nullptr);
    source["analysis"] = std::move(request.Analysis);
    return source;
}

}  // namespace

ProjectReport buildTemplateProjectReport(const ProjectReportRequest& request) {
    std::string name = readString(request.Product, "productName");
    if (name.empty()) name = default_product_name;
    std::string category = readString(request.Product, "category");
    if (category.empty()) category = default_category;

    auto render = [&](const TemplateText& text) {
        switch (text.fill) {
        case Fill::product_name: return fill(text.format, name);
        case Fill::category: return fill(text.format, category);
        case Fill::none: break;
        }
        return std::string(text.format);
    };

    ProjectReport report;
    report.ProjectID = request.ProjectID;
    report.ProjectName = request.ProjectName;
    report.ProductID = readString(request.Product, "id");
    report.ProductName = name;
    report.Summary = render(template_summary);
    auto& sections = report.Sections.emplace();
    for (const TemplateSection& t : template_sections) {
        ProjectReportSection& section = sections.emplace_back();
        section.Title = render(t.title);
        section.Summary = render(t.summary);
        auto& bullets = section.Bullets.emplace();
        for (const TemplateText& bullet : t.bullets) bullets.push_back(render(bullet));
    }
    report.Actions.emplace(template_actions.begin(), template_actions.end());
    report.Keywords.emplace(template_keywords.begin(), template_keywords.end());
    report.Model = template_model;
    report.GeneratedAt = now();
    return report;
}

namespace {

openAITool buildSaveProjectReportTool() {
    wire::Value section = typed("object");
    section["additionalProperties"] = false;
    section["properties"] = {
        {"title", typed("string")},
        {"summary", typed("string")},
        {"bullets", list_of(typed("string"))},
    };
    section["required"] = {"title", "summary", "bullets"};

    wire::Value sections = list_of(std::move(section));
    sections["minItems"] = min_sections;

    wire::Value schema = typed("object");
    schema["additionalProperties"] = false;
    schema["properties"] = {
        {"summary", typed("string")},
        {"sections", std::move(sections)},
        {"actions", list_of(typed("string"))},
        {"keywords", list_of(typed("string"))},
    };
    schema["required"] = {"summary", "sections", "actions", "keywords"};
    return openAITool{"function", openAIFunction{std::string(tool_name),
                                                 std::string(tool_description),
                                                 std::move(schema)}};
}

}  // namespace

// The schema never changes: built once, on first use, and copied into each request.
openAITool saveProjectReportTool() {
    static const openAITool tool = buildSaveProjectReportTool();
    return tool;
}

Result<ExtractedReport> extractProjectReport(chatResponse* response) {
    if (response == nullptr || response->Choices.empty()) {
        return Error{"openai gateway returned no choices"};
    }
    chatMessage& message = response->Choices.front().Message;
    for (openAIToolCall& call : message.ToolCalls) {
        if (call.Function.Name != tool_name) continue;
        ExtractedReport extracted;
        auto arguments = wire::parse(call.Function.Arguments);
        if (!arguments) return wrap("decode save_project_report arguments", arguments.error());
        if (Status decoded = wire::decode(*arguments, extracted.Report); !decoded) {
            return wrap("decode save_project_report arguments", decoded.error());
        }
        if (!extracted.Report.Sections || extracted.Report.Sections->empty()) {
            return Error{"save_project_report returned no sections"};
        }
        extracted.Content = std::move(message.Content);
        return extracted;
    }
    return Error{"model did not call save_project_report"};
}

Result<ProjectReport> Analyzer::GenerateProjectReport(const Context& ctx,
                                                      ProjectReportRequest request) const {
    // Checked before the template so that a request without a product fails the same
    // way whether or not a gateway is configured.
    if (!request.Product.is_object() || request.Product.empty()) {
        return Error{"product is required"};
    }
    if (!configured()) return buildTemplateProjectReport(request);

    chatRequest payload;
    payload.Model = effectiveModel(*this, request.Model);
    // Read before the product moves into the source document.
    std::string productID = readString(request.Product, "id");
    std::string productName = readString(request.Product, "productName");

    std::string source;
    if (Status written = wire::write_indented(source, reportSource(request)); !written) {
        return wrap("marshal project report source", written.error());
    }
    payload.Messages.push_back(chatMessage{"system", std::string(system_prompt), {}});
    payload.Messages.push_back(chatMessage{"user", fill(user_prompt_format, source), {}});
    payload.Tools.push_back(saveProjectReportTool());
    payload.EnableThinking = false;
    payload.Temperature = temperature;

    auto reply = createChatCompletion(ctx, payload);
    if (!reply) return reply.error();
    auto extracted = extractProjectReport(&*reply);
    if (!extracted) return extracted.error();

    // The identity, provenance and time of the report are the worker's, whatever the
    // model wrote into them.
    ProjectReport report = std::move(extracted->Report);
    report.ProjectID = std::move(request.ProjectID);
    report.ProjectName = std::move(request.ProjectName);
    report.ProductID = std::move(productID);
    report.ProductName = std::move(productName);
    report.Model = std::move(payload.Model);
    report.Content = std::move(extracted->Content);
    report.GeneratedAt = now();
    return report;
}

}  // namespace vornel::promotion
