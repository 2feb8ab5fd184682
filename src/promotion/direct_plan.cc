#include "promotion/direct_plan.h"

#include <array>
#include <string>
#include <utility>

#include "base/text.h"
#include "promotion/gateway.h"

namespace vornel::promotion {
namespace {

// Every text the host or the model sees from this module, in one place, but for the
// planner's system message below. Slots: {product} the trimmed product name, {point}
// a selling point, {count} a number.

constexpr std::string_view project_name_suffix = "AI策划任务";
constexpr std::string_view plan_status = "draft";
constexpr std::string_view chapter_status = "done";
constexpr std::string_view template_source = "template";
constexpr std::string_view model_source = "ai";

constexpr std::string_view template_summary_format =
    "{product}的直接策划重点是收敛核心价值、补强可信证据，并用六个版块形成一致的视觉转化路径。";
constexpr std::string_view template_warning = "未连接 LLM 网关，已生成模板策划方案。";
constexpr std::array<std::string_view, 4> template_keywords = {"场景化", "差异化卖点", "视觉锤",
                                                               "可信证据"};

struct TemplateSection {
    std::string_view number;
    std::string_view title;
    std::string_view content;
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
     {{{"2.1", "创意核心短语", "{product}的差异化视觉表达"},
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

constexpr std::string_view product_name_line = "产品名称：{product}\n";
constexpr std::string_view selling_points_heading = "核心卖点：\n";
constexpr std::string_view selling_point_line = "- {point}\n";
constexpr std::string_view data_source_heading = "数据来源：\n";
constexpr std::string_view ask_everyone_line = "  - 问大家：{count} 条\n";
constexpr std::string_view review_line = "  - 评价：{count} 条\n";
constexpr std::string_view competitor_line = "  - 竞品：{count} 个\n";
constexpr std::string_view material_line = "  - 素材：{count} 个\n";
constexpr std::string_view images_line = "产品图片：{count} 张\n";
constexpr std::string_view closing_sentence =
    "请严格按输出格式，只返回一个 JSON 对象，chapters 长度为 6。";

constexpr double planner_temperature = 0.4;

constexpr std::string_view missing_product_name = "product_name is required";
constexpr std::string_view decode_context = "decode direct plan json";
constexpr std::string_view no_chapters = "direct plan returned no chapters";

std::string project_name_for(const std::string& product_name) {
    std::string name = product_name;
    name += project_name_suffix;
    return name;
}

// The model answers in plain content, not through a tool, so this prompt alone holds
// the reply's shape: the sample object is what the extraction cuts out and decodes.
// Its six chapter titles are the template's, so both paths read alike to the host.
constexpr std::string_view planner_system_prompt = R"prompt(你是资深电商主图策划专家，兼具电商运营、消费者洞察、视觉设计、色彩心理学与 A/B 测试经验。
核心任务：基于产品信息与数据来源数量，产出可落地执行的《高点击主图策划方案》。
输入包括产品名称、核心卖点、产品图片及数据来源数量（问大家/评价/竞品/素材）。请默默完成四步策划流程，只输出含 6 个版块的结构化 JSON 方案。
四步策划法：
1. 竞品视觉洞察与差异化机会定位：扫描卖点的可读性、用户匹配度与可感知度，从形态、场景、色彩、文案、构图中找出竞品未占据的差异化机会。
2. 色彩与吸睛策略：按类目匹配色彩，给出背景色、产品辅色、文案撞色的具体 HEX 色值，并规划一眼可记住的视觉锤。
3. 信息层级与排版：确定唯一视觉焦点，划分三级信息层级，规定主标题、副标题的排版与视线动线，全部按 800x800px 适配。
4. 基于人群与场景的创意延展及测试策略：刻画深度用户画像，适配使用场景，给出 2-3 个 A/B 测试方向。
输出格式：只输出一个 JSON 对象，不要 markdown 代码块，前后不加任何文字。示例：
{
  "product_summary": "一句话说明方案的核心定位与差异化",
  "chapters": [
    {"number": 1, "title": "市场截面洞察", "summary": "...", "sections": [{"number": "1.1", "title": "...", "content": "..."}]},
    {"number": 2, "title": "核心创意概念", "summary": "...", "sections": [{"number": "2.1", "title": "...", "content": "..."}]},
    {"number": 3, "title": "视觉元素拆解", "summary": "...", "sections": [{"number": "3.1", "title": "...", "content": "..."}]},
    {"number": 4, "title": "文案排版微方案", "summary": "...", "sections": [{"number": "4.1", "title": "...", "content": "..."}]},
    {"number": 5, "title": "场景适配与延展", "summary": "...", "sections": [{"number": "5.1", "title": "...", "content": "..."}]},
    {"number": 6, "title": "行动与测试指南", "summary": "...", "sections": [{"number": "6.1", "title": "...", "content": "..."}]}
  ],
  "keywords": ["场景化", "视觉锤", "差异化卖点"]
}
要求：
1. 所有建议只服务于点击率：让目标用户在 0.3 秒内感到“这就是我要的”。
2. 输出必须具体可执行：颜色写 HEX 色值，位置和大小写具体数值，不用“高级”“大气”等模糊形容词。
3. 提供了数据来源数量时，“市场截面洞察”版块可以引用数据规模，但不得编造细节。)prompt";

// The template plan for the trimmed product name, built member by member, without the
// request's counts.
DirectPlanResult built_template_plan(const std::string& product_name) {
    DirectPlanResult plan;
    plan.project_name = project_name_for(product_name);
    plan.status = plan_status;
    plan.source = template_source;
    plan.product_summary = text::filled(template_summary_format, {{"product", product_name}});
    plan.chapters.reserve(template_chapters.size());
    for (const TemplateChapter& source : template_chapters) {
        DirectPlanChapter& chapter = plan.chapters.emplace_back();
        chapter.number = source.number;
        chapter.title = source.title;
        chapter.status = chapter_status;
        chapter.summary = source.summary;
        auto& sections = chapter.sections.emplace();
        sections.reserve(source.sections.size());
        for (const TemplateSection& s : source.sections) {
            if (s.number.empty()) break;
            DirectPlanSection& section = sections.emplace_back();
            section.number = s.number;
            section.title = s.title;
            section.content = text::filled(s.content, {{"product", product_name}});
        }
    }
    plan.keywords.assign(template_keywords.begin(), template_keywords.end());
    plan.warnings = {std::string(template_warning)};
    return plan;
}

// The template plan's members, written once with the product name as their slot.
const Result<wire::SlottedText>& template_plan_text() {
    static const Result<wire::SlottedText> text = wire::slotted_members(built_template_plan("{product}"), {"product"});
    return text;
}

// The template plan for the trimmed product name: its members as written once, the
// name spliced into them, and the request's counts.
DirectPlanResult template_direct_plan(const DirectPlanRequest& request, const std::string& product_name) {
    const Result<wire::SlottedText>& text = template_plan_text();
    DirectPlanResult plan;
    if (text) {
        plan.project_name = project_name_for(product_name);
        plan.source = template_source;
        plan.written = {&*text, {product_name}};
    } else {
        // The template holds no number that could fail to be written; were it to, the
        // plan is built whole, which writes the same text.
        plan = built_template_plan(product_name);
    }
    plan.data_source = request.data_source;
    return plan;
}

// The selling points, one a line, trimmed, blank lines dropped.
std::vector<std::string> split_selling_points(std::string_view text) {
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

void append_count(std::string& out, std::string_view line, std::int64_t count) {
    text::append_filled(out, line, {{"count", std::to_string(count)}});
}

// The user message: the product, its selling points, the data counts and images.
std::string planner_user_message(const DirectPlanRequest& request, const std::string& product_name) {
    std::string user;
    text::append_filled(user, product_name_line, {{"product", product_name}});
    if (auto points = split_selling_points(request.core_selling_points); !points.empty()) {
        user += selling_points_heading;
        for (const std::string& point : points) text::append_filled(user, selling_point_line, {{"point", point}});
    }
    if (const auto& counts = request.data_source) {
        user += data_source_heading;
        append_count(user, ask_everyone_line, counts->ask_everyone_count);
        append_count(user, review_line, counts->review_count);
        append_count(user, competitor_line, counts->competitor_count);
        append_count(user, material_line, counts->material_count);
    }
    if (!request.product_images.empty()) {
        append_count(user, images_line, static_cast<std::int64_t>(request.product_images.size()));
    }
    user += closing_sentence;
    return user;
}

// Trimmed, blank ones dropped, each kept once, in first-seen order.
std::vector<std::string> dedupe_strings(const std::vector<std::string>& values) {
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

// The plan in the model's reply: the outermost braces' object, decoded and normalised
// (numbers filled in, titles trimmed, keywords trimmed and deduplicated, words counted).
Result<DirectPlanResult> read_direct_plan(std::string_view reply) {
    std::string_view content = text::trim(reply);
    // Models wrap the object in a fence or a sentence despite being told not to; the
    // object's own braces are taken to be the outermost ones in the reply.
    if (std::size_t open = content.find('{'); open != std::string_view::npos && open > 0) {
        content.remove_prefix(open);
    }
    if (std::size_t close = content.rfind('}'); close != std::string_view::npos) {
        content = content.substr(0, close + 1);
    }

    DirectPlanResult plan;
    if (Status decoded = wire::parse_into(reply_reader(), content, plan); !decoded) return wrap(decode_context, decoded.error());
    if (plan.chapters.empty()) return Error{std::string(no_chapters)};

    std::int64_t words = 0;
    for (std::size_t k = 0; k < plan.chapters.size(); ++k) {
        DirectPlanChapter& chapter = plan.chapters[k];
        if (chapter.number <= 0) chapter.number = static_cast<std::int64_t>(k + 1);
        chapter.title = text::trim(chapter.title);
        if (chapter.status.empty()) chapter.status = chapter_status;
        if (!chapter.sections) continue;
        for (std::size_t j = 0; j < chapter.sections->size(); ++j) {
            DirectPlanSection& section = (*chapter.sections)[j];
            section.title = text::trim(section.title);
            if (section.number.empty()) {
                text::append_int(section.number, chapter.number);
                section.number += '.';
                text::append_int(section.number, static_cast<std::int64_t>(j + 1));
            }
            words += static_cast<std::int64_t>(text::count_code_points(section.content));
        }
    }
    plan.product_summary = text::trim(plan.product_summary);
    plan.keywords = dedupe_strings(plan.keywords);
    plan.word_count_estimate = words;
    return plan;
}

}  // namespace

std::size_t chapter_count(const DirectPlanResult& plan) {
    return plan.written.text != nullptr ? template_chapters.size() : plan.chapters.size();
}

Result<DirectPlanResult> generate_direct_plan(const Analyzer& analyzer, const Context& ctx,
                                              const DirectPlanRequest& request) {
    std::string product_name(text::trim(request.product_name));
    if (product_name.empty()) return Error{std::string(missing_product_name)};
    if (!analyzer.configured()) return template_direct_plan(request, product_name);

    auto reply = complete_text(analyzer, ctx,
                               Conversation{analyzer.model_for(request.model), std::string(planner_system_prompt),
                                            planner_user_message(request, product_name), planner_temperature});
    if (!reply) return reply.error();
    auto plan = read_direct_plan(*reply);
    if (!plan) return plan.error();

    // The task's own fields are the worker's to set, whatever the model wrote there.
    plan->project_name = project_name_for(product_name);
    plan->status = plan_status;
    plan->source = model_source;
    plan->data_source = request.data_source;
    return plan;
}

}  // namespace vornel::promotion
