// The template direct plan as the host receives it, written out in full once for every
// test that checks it whole: for a product whose trimmed name is written as `name`
// (already JSON-escaped), with `counts` (",\"data_source\":{...}" or nothing) before
// the closing brace.
#pragma once

#include <string>
#include <string_view>

namespace vornel::testing {

// Fills the name into a fixed text first and adds `counts` last, so a "$NAME" inside `counts`
// stays as it is. Both arguments go in as raw text: a quote left unescaped in `name` would break
// the JSON.
inline std::string template_plan_json(std::string_view name, std::string_view counts = {}) {
    constexpr std::string_view name_slot = "$NAME";
    // The adjacent literals join with no space or line break between them, so the plan is one
    // compact line and a change to any piece changes the whole text compared. In "$NAMEAI" only
    // the first five characters are the slot: the name "X" gives "XAI策划任务".
    constexpr std::string_view plan =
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
    std::string out(plan);
    // The search resumes after the name just written, not at it. A name that itself holds "$NAME"
    // is therefore kept as given; searching from `at` again would find it once more and never end.
    for (auto at = out.find(name_slot); at != std::string::npos; at = out.find(name_slot, at + name.size())) {
        out.replace(at, name_slot.size(), name);
    }
    // The last character is the plan's closing brace, so this lands just inside it: `]}` with
    // `,"data_source":{}` becomes `],"data_source":{}}`. The leading comma has to come with
    // `counts`; empty `counts` changes nothing.
    out.insert(out.size() - 1, counts);
    return out;
}

}  // namespace vornel::testing
