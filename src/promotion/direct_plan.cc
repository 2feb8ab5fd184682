#include "promotion/direct_plan.h"

#include <array>
#include <string>
#include <utility>

#include "base/text.h"
#include "promotion/analyzer.h"

namespace vornel::promotion {
namespace {

// Every text the host or the model sees from this module, in one place. A format
// holds exactly one verb, "%s" or "%d", filled by `fill`.

constexpr std::string_view project_name_suffix = "AI策划任务";
constexpr std::string_view plan_status = "draft";
constexpr std::string_view chapter_status = "done";
constexpr std::string_view template_source = "template";
constexpr std::string_view model_source = "ai";

constexpr std::string_view template_summary_format =
    "%s的直接策划重点是收敛核心价值、补强可信证据，并用六个版块形成一致的视觉转化路径。";
constexpr std::string_view template_warning = "未连接 LLM 网关，已生成模板策划方案。";
constexpr std::array<std::string_view, 4> template_keywords = {"场景化", "差异化卖点", "视觉锤",
                                                               "可信证据"};

struct TemplateSection {
    std::string_view number;
    std::string_view title;
    std::string_view content;  // may be a format taking the product name
};

struct TemplateChapter {
    std::int64_t number;
    std::string_view title;
    std::string_view summary;
    std::array<TemplateSection, 3> sections;  // unused slots have an empty number
};

constexpr std::array<TemplateChapter, 6> template_chapters = {{
    {1, "市场截面洞察", "明确应占据的视觉关键词与差异化策略。",
     {{{"1.1", "竞品现状总结", "基于类目高点击主图通用规律，优先用痛点对比替代产品堆砌。"},
       {"1.2", "类目趋势分析", "围绕核心使用场景建立统一的视觉表达。"},
       {"1.3", "我方核心视觉机会点", "占据明确视觉关键词，形成搜索结果中的记忆点。"}}}},
    {2, "核心创意概念", "提出一句可记忆的创意核心短语并给出支撑。",
     {{{"2.1", "创意核心短语", "%s的差异化视觉表达"},
       {"2.2", "创意支撑", "将核心卖点翻译为可感知的视觉利益。"}}}},
    {3, "视觉元素拆解", "给出具体 HEX 配色、构图框架与场景元素。",
     {{{"3.1", "配色方案", "背景色 / 产品辅色 / 文案撞色的具体 HEX 色值。"},
       {"3.2", "构图框架", "视觉焦点、三级信息层级与元素排列。"},
       {"3.3", "场景元素", "场景氛围、道具与人物状态。"}}}},
    {4, "文案排版微方案", "规定主标题、副标题与组合关系。",
     {{{"4.1", "主标题", "具体文字、字体、大小与位置。"},
       {"4.2", "副标题/卖点标签", "每个标签的文字、字体、大小与位置。"},
       {"4.3", "组合关系", "文案元素之间的排列与对齐方式。"}}}},
    {5, "场景适配与延展", "适配人群触点与营销节点。",
     {{{"5.1", "人群触点适配", "不同人群的视觉调整策略。"},
       {"5.2", "营销节点适配", "618 / 母亲节 / 儿童节等节点的色彩、文案、场景微调。"}}}},
    {6, "行动与测试指南", "给出设计师落地要点与 A/B 测试方案。",
     {{{"6.1", "设计师落地要点", "必须执行的核心要素与可调整细节。"},
       {"6.2", "A/B 测试方案", "2-3 个测试方向的具体内容。"}}}},
}};

constexpr std::string_view product_name_line = "产品名称：%s\n";
constexpr std::string_view selling_points_heading = "核心卖点：\n";
constexpr std::string_view selling_point_line = "- %s\n";
constexpr std::string_view data_source_heading = "数据来源：\n";
constexpr std::string_view ask_everyone_line = "  - 问大家：%d 条\n";
constexpr std::string_view review_line = "  - 评价：%d 条\n";
constexpr std::string_view competitor_line = "  - 竞品：%d 个\n";
constexpr std::string_view material_line = "  - 素材：%d 个\n";
constexpr std::string_view images_line = "产品图片：%d 张\n";
constexpr std::string_view closing_sentence =
    "请严格按输出格式，只返回一个 JSON 对象，chapters 长度为 6。";

constexpr double planner_temperature = 0.4;

constexpr std::string_view missing_product_name = "product_name is required";
constexpr std::string_view no_choices = "openai gateway returned no choices";
constexpr std::string_view decode_context = "decode direct plan json";
constexpr std::string_view no_chapters = "direct plan returned no chapters";

// Appends `format` with its one verb replaced by `value`.
void fill(std::string& out, std::string_view format, std::string_view value) {
    std::size_t verb = format.find('%');
    out.append(format.substr(0, verb)).append(value).append(format.substr(verb + 2));
}

void fill(std::string& out, std::string_view format, std::int64_t value) {
    std::string digits;
    text::append_int(digits, value);
    fill(out, format, digits);
}

std::string filled(std::string_view format, std::string_view value) {
    std::string out;
    fill(out, format, value);
    return out;
}

std::string projectName(const std::string& productName) {
    std::string name = productName;
    name += project_name_suffix;
    return name;
}

}  // namespace

DirectPlanResult buildTemplateDirectPlan(const DirectPlanRequest& request,
                                         const std::string& productName) {
    DirectPlanResult plan;
    plan.ProjectName = projectName(productName);
    plan.Status = plan_status;
    plan.Source = template_source;
    plan.ProductSummary = filled(template_summary_format, productName);
    for (const TemplateChapter& source : template_chapters) {
        DirectPlanChapter chapter;
        chapter.Number = source.number;
        chapter.Title = source.title;
        chapter.Status = chapter_status;
        chapter.Summary = source.summary;
        auto& sections = chapter.Sections.emplace();
        for (const TemplateSection& s : source.sections) {
            if (s.number.empty()) break;
            std::string content = s.content.find('%') == std::string_view::npos
                                      ? std::string(s.content)
                                      : filled(s.content, productName);
            sections.push_back({std::string(s.number), std::string(s.title), std::move(content), {}});
        }
        plan.Chapters.push_back(std::move(chapter));
    }
    plan.Keywords.assign(template_keywords.begin(), template_keywords.end());
    plan.Warnings = {std::string(template_warning)};
    plan.DataSource = request.DataSource;
    return plan;
}

std::vector<std::string> splitSellingPointText(std::string_view text) {
    std::vector<std::string> points;
    while (true) {
        std::size_t end = text.find('\n');
        // A carriage return before the line feed goes with the trimming.
        std::string_view point = text::trim(text.substr(0, end));
        if (!point.empty()) points.emplace_back(point);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return points;
}

std::vector<chatMessage> buildPlannerMessages(const DirectPlanRequest& request,
                                              const std::string& productName) {
    std::string user;
    fill(user, product_name_line, productName);
    if (auto points = splitSellingPointText(request.CoreSellingPoints); !points.empty()) {
        user += selling_points_heading;
        for (const std::string& point : points) fill(user, selling_point_line, point);
    }
    if (const auto& counts = request.DataSource) {
        user += data_source_heading;
        fill(user, ask_everyone_line, counts->AskEveryoneCount);
        fill(user, review_line, counts->ReviewCount);
        fill(user, competitor_line, counts->CompetitorCount);
        fill(user, material_line, counts->MaterialCount);
    }
    if (!request.ProductImages.empty()) {
        fill(user, images_line, static_cast<std::int64_t>(request.ProductImages.size()));
    }
    user += closing_sentence;
    return {chatMessage{"system", std::string(plannerSystemPrompt), {}},
            chatMessage{"user", std::move(user), {}}};
}

std::vector<std::string> dedupeStrings(const std::vector<std::string>& values) {
    std::vector<std::string> kept;
    for (const std::string& value : values) {
        std::string_view trimmed = text::trim(value);
        if (trimmed.empty()) continue;
        bool seen = false;
        for (const std::string& k : kept) seen = seen || k == trimmed;
        if (!seen) kept.emplace_back(trimmed);
    }
    return kept;
}

Result<DirectPlanResult> extractDirectPlan(chatResponse* response) {
    if (response == nullptr || response->Choices.empty()) return Error{std::string(no_choices)};
    std::string_view content = text::trim(response->Choices.front().Message.Content);
    // Models wrap the object in a fence or a sentence despite being told not to; the
    // object's own braces are taken to be the outermost ones in the reply.
    if (std::size_t open = content.find('{'); open != std::string_view::npos && open > 0) {
        content.remove_prefix(open);
    }
    if (std::size_t close = content.rfind('}'); close != std::string_view::npos) {
        content = content.substr(0, close + 1);
    }

    auto tree = wire::parse(content);
    if (!tree) return wrap(decode_context, tree.error());
    DirectPlanResult plan;
    if (Status decoded = wire::decode(*tree, plan); !decoded) {
        return wrap(decode_context, decoded.error());
    }
    if (plan.Chapters.empty()) return Error{std::string(no_chapters)};

    std::int64_t words = 0;
    for (std::size_t k = 0; k < plan.Chapters.size(); ++k) {
        DirectPlanChapter& chapter = plan.Chapters[k];
        if (chapter.Number <= 0) chapter.Number = static_cast<std::int64_t>(k + 1);
        chapter.Title = text::trim(chapter.Title);
        if (chapter.Status.empty()) chapter.Status = chapter_status;
        if (!chapter.Sections) continue;
        for (std::size_t j = 0; j < chapter.Sections->size(); ++j) {
            DirectPlanSection& section = (*chapter.Sections)[j];
            section.Title = text::trim(section.Title);
            if (section.Number.empty()) {
                text::append_int(section.Number, chapter.Number);
                section.Number += '.';
                text::append_int(section.Number, static_cast<std::int64_t>(j + 1));
            }
            words += static_cast<std::int64_t>(text::count_code_points(section.Content));
        }
    }
    plan.ProductSummary = text::trim(plan.ProductSummary);
    plan.Keywords = dedupeStrings(plan.Keywords);
    plan.WordCountEstimate = words;
    return plan;
}

Result<DirectPlanResult> Analyzer::GenerateDirectProductPlan(const Context& ctx,
                                                             const DirectPlanRequest& request) const {
    std::string productName(text::trim(request.ProductName));
    if (productName.empty()) return Error{std::string(missing_product_name)};
    if (!configured()) return buildTemplateDirectPlan(request, productName);

    chatRequest payload;
    payload.Model = effectiveModel(*this, request.Model);
    payload.Messages = buildPlannerMessages(request, productName);
    payload.EnableThinking = false;
    payload.Temperature = planner_temperature;

    auto response = createChatCompletion(ctx, payload);
    if (!response) return response.error();
    auto plan = extractDirectPlan(&*response);
    if (!plan) return plan.error();

    // The task's own fields are the worker's to set, whatever the model wrote there.
    plan->ProjectName = projectName(productName);
    plan->Status = plan_status;
    plan->Source = model_source;
    plan->DataSource = request.DataSource;
    return plan;
}

}  // namespace vornel::promotion
