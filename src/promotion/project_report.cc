#include "promotion/project_report.h"

#include <array>
#include <utility>

#include "base/text.h"
#include "platform/timestamp.h"
#include "promotion/chat.h"
#include "promotion/gateway.h"

namespace vornel::promotion {
namespace {

// --- the template report ------------------------------------------------------------
// Every text of the template lives here. Slots: {product} the product's name,
// {category} its category.

struct TemplateSection {
    std::string_view title;
    std::string_view summary;
    std::array<std::string_view, 3> bullets;
};

constexpr std::string_view template_model = "local-template";
constexpr std::string_view default_product_name = "当前商品";
constexpr std::string_view default_category = "当前类目";

constexpr std::string_view template_summary =
    "{product}的策划重点是收敛核心价值、补强可信证据，并用七个内容模块形成一致的转化路径。";

constexpr std::array<TemplateSection, 7> template_sections{{
    {"需求洞察",
     "围绕{category}用户的使用场景与购买决策，优先回答舒适、效果和可信度问题。",
     {{"聚焦高频使用场景，明确购买前的核心顾虑",
       "用可验证参数和真实体验降低决策成本",
       "把搜索、问答与评价信号统一到同一套需求标签"}}},
    {"痛点分析",
     "当前页面需要减少同质化表达，并补足效果证明、使用边界和信任信息。",
     {{"首屏卖点过多时，用户难以快速识别核心价值",
       "利益点缺少证据支撑会降低转化意愿",
       "不同人群和场景需要更清晰的内容分层"}}},
    {"差异化卖点打造",
     "将{product}塑造成兼顾体验、效果与设计感的场景化解决方案。",
     {{"建立一个主卖点、两个支撑卖点的表达结构",
       "将产品参数翻译成消费者可感知的利益",
       "强化与竞品相比更具体、更可信的选择理由"}}},
    {"差异化文案生成",
     "文案采用结果先行、证据跟进、场景收束的节奏。",
     {{"主标题：{product}，让核心体验一步到位",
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

constexpr const char* tool_name = "save_project_report";
constexpr const char* tool_description = "保存完整的电商AI策划报告。";
constexpr std::string_view system_prompt =
    "你是电商AI策划专家。必须调用save_project_report工具输出完整、可执行的结构化策划报告。";
constexpr std::string_view user_prompt =
    "请基于以下项目、商品、推广计划和既有分析，生成完整策划报告。报告需覆盖需求洞察、痛点分析、差异化卖点、文案、主图视觉、详情页视觉、点击图视觉七个模块。\n\n数据：\n{source}";
constexpr double temperature = 0.35;
constexpr std::int64_t min_sections = 7;  // asked of the model, not enforced on its reply

constexpr std::string_view source_failed = "marshal project report source";
constexpr std::string_view no_sections = "{tool} returned no sections";

std::string now() { return platform::rfc3339(platform::local_now()); }

// The free-form document the model works from, a view of the request's members. Every
// member is always present, so the model sees null for plans and analysis the host did
// not send. They come in byte order of their names, as in any free-form object the
// worker writes.
struct ReportSource {
    const wire::FreeForm& analysis;
    const std::optional<std::vector<wire::FreeForm>>& plans;
    const wire::FreeForm& product;
    std::string_view project_id;
    std::string_view project_name;
};

template <class M>
void describe(M& m, ReportSource& s) {
    m("analysis", s.analysis);
    m("plans", s.plans);
    m("product", s.product);
    m("projectId", s.project_id);
    m("projectName", s.project_name);
}

// The source indented, as the model reads it.
Status write_report_source(std::string& out, const ProjectReportRequest& request) {
    std::string compact;
    Status written = wire::encode(compact, ReportSource{request.analysis, request.plans, request.product,
                                                        request.project_id, request.project_name});
    if (written) wire::indent(out, compact);
    return written;
}

// What the template report is made from: the request's project and product, and the
// time of writing.
struct TemplateValues {
    std::string project_id;
    std::string project_name;
    std::string product_id;
    std::string name;
    std::string category;
    std::string generated_at;
};

TemplateValues template_values(const ProjectReportRequest& request) {
    TemplateValues values{request.project_id, request.project_name, read_string(request.product, "id"),
                          read_string(request.product, "productName"), read_string(request.product, "category"),
                          now()};
    if (values.name.empty()) values.name = default_product_name;
    if (values.category.empty()) values.category = default_category;
    return values;
}

// The template report, built member by member.
ProjectReport built_template_report(const TemplateValues& values) {
    const std::string& name = values.name;
    auto render = [&](std::string_view text) {
        return text::filled(text, {{"product", name}, {"category", values.category}});
    };

    ProjectReport report;
    report.project_id = values.project_id;
    report.project_name = values.project_name;
    report.product_id = values.product_id;
    report.product_name = name;
    report.summary = render(template_summary);
    auto& sections = report.sections.emplace();
    for (const TemplateSection& t : template_sections) {
        ProjectReportSection& section = sections.emplace_back();
        section.title = render(t.title);
        section.summary = render(t.summary);
        auto& bullets = section.bullets.emplace();
        for (std::string_view bullet : t.bullets) bullets.push_back(render(bullet));
    }
    report.actions.emplace(template_actions.begin(), template_actions.end());
    report.keywords.emplace(template_keywords.begin(), template_keywords.end());
    report.model = template_model;
    report.generated_at = values.generated_at;
    return report;
}

// The template report's members, written once with the request's values and the time as
// their slots.
const Result<wire::SlottedText>& template_report_text() {
    static const Result<wire::SlottedText> text = wire::slotted_members(
        built_template_report({"{projectId}", "{projectName}", "{productId}", "{product}", "{category}", "{time}"}),
        {"projectId", "projectName", "productId", "product", "category", "time"});
    return text;
}

// The template report, named after the product: its members as written once, the
// request's values and the time spliced into them.
ProjectReport template_project_report(const ProjectReportRequest& request) {
    TemplateValues values = template_values(request);
    const Result<wire::SlottedText>& text = template_report_text();
    // The template holds no number that could fail to be written; were it to, the report
    // is built whole, as the same text.
    if (!text) return built_template_report(values);
    ProjectReport report;
    report.project_id = values.project_id;
    report.product_id = values.product_id;
    report.product_name = values.name;
    report.model = template_model;
    report.written = {&*text,
                      {std::move(values.project_id), std::move(values.project_name), std::move(values.product_id),
                       std::move(values.name), std::move(values.category), std::move(values.generated_at)}};
    return report;
}

Tool build_save_project_report_tool() {
    wire::Value section = schema_of("object");
    section["additionalProperties"] = false;
    section["properties"] = {
        {"title", schema_of("string")},
        {"summary", schema_of("string")},
        {"bullets", schema_list_of(schema_of("string"))},
    };
    section["required"] = {"title", "summary", "bullets"};

    wire::Value sections = schema_list_of(std::move(section));
    sections["minItems"] = min_sections;

    wire::Value schema = schema_of("object");
    schema["additionalProperties"] = false;
    schema["properties"] = {
        {"summary", schema_of("string")},
        {"sections", std::move(sections)},
        {"actions", schema_list_of(schema_of("string"))},
        {"keywords", schema_list_of(schema_of("string"))},
    };
    schema["required"] = {"summary", "sections", "actions", "keywords"};
    return Tool{"function", FunctionDeclaration{tool_name, tool_description, std::move(schema)}};
}

// The tool the model must call, built and written once.
const wire::Encoded<Tool>& save_project_report_tool() {
    static const wire::Encoded<Tool> tool(build_save_project_report_tool());
    return tool;
}

// The report in the tool's arguments: it must have at least one section.
Result<ProjectReport> read_project_report(ToolCallOutcome called) {
    ProjectReport report;
    if (Status read = called.read_arguments(report); !read) return read.error();
    if (!report.sections || report.sections->empty()) {
        return Error{text::filled(no_sections, {{"tool", tool_name}})};
    }
    report.content = std::move(called.content);
    return report;
}

}  // namespace

std::size_t section_count(const ProjectReport& report) {
    if (report.written.text != nullptr) return template_sections.size();
    return report.sections ? report.sections->size() : 0;
}

Result<ProjectReport> generate_project_report(const Analyzer& analyzer, const Context& ctx,
                                              ProjectReportRequest request) {
    // Checked before the template so that a request without a product fails the same
    // way whether or not a gateway is configured.
    if (Status product = require_product(request.product); !product) return product.error();
    if (!analyzer.configured()) return template_project_report(request);

    std::string model = analyzer.model_for(request.model);
    std::string product_id = read_string(request.product, "id");
    std::string product_name = read_string(request.product, "productName");
    std::string source;
    if (Status written = write_report_source(source, request); !written) {
        return wrap(source_failed, written.error());
    }

    Conversation conversation{model, std::string(system_prompt), text::filled(user_prompt, {{"source", source}}),
                              temperature};
    auto called = complete_with_tool(analyzer, ctx, std::move(conversation), save_project_report_tool());
    if (!called) return called.error();
    auto report = read_project_report(std::move(*called));
    if (!report) return report.error();

    // The identity, provenance and time of the report are the worker's, whatever the
    // model wrote into them.
    report->project_id = std::move(request.project_id);
    report->project_name = std::move(request.project_name);
    report->product_id = std::move(product_id);
    report->product_name = std::move(product_name);
    report->model = std::move(model);
    report->generated_at = now();
    return report;
}

}  // namespace vornel::promotion
