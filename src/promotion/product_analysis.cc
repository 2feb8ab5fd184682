/*
 * Makes one model call per product and shapes the tool call it gets back into an AnalyzeResult.
 * analyze_product checks the settings and the product, settles prompt and model, and passes them
 * with the tool built here to complete_with_tool. The tool's arguments become the free-form
 * result, while product id, prompt and model come from this side. A failing step returns its Error
 * at once, so no partial result gets out.
 */
#include "promotion/product_analysis.h"

#include <utility>

#include "base/text.h"
#include "promotion/chat.h"
#include "promotion/gateway.h"

namespace vornel::promotion {
namespace {

// Used when the request's prompt is blank, and then returned in the result as the prompt. Its
// counts, such as at least 2 actions, are asked in words only: the schema sets no minItems and the
// reply is not counted.
constexpr std::string_view default_prompt =
    "输出summary、diagnosis、strategy、actions、budgetSuggestion、strategyRecommendations。"
    "actions至少包含2条，priority使用high/medium/low。strategyRecommendations输出2-3条，"
    "用于前端展示AI智能策略推荐卡片。";
constexpr std::string_view system_prompt =
    "你是AI推广分析智能体。你必须调用save_result工具保存分析结果，不要只用自然语言回答。";
constexpr std::string_view user_prompt =
    "请基于以下商品推广数据完成分析，并调用save_result输出结构化结果。\n\n商品数据：\n{product}\n\n分析要求：\n{prompt}";
constexpr const char* tool_name = "save_result";
constexpr const char* tool_description = "保存单个商品的AI推广分析结果。";
constexpr double temperature = 0.2;

constexpr std::string_view missing_base_url = "ORVA_API_BASE_URL is required";
constexpr std::string_view missing_token = "ORVA_AUTH_TOKEN is required";

std::string user_message(const wire::FreeForm& product, std::string_view prompt) {
    std::string product_json;
    wire::indent(product_json, product.text());
    return text::filled(user_prompt, {{"product", product_json}, {"prompt", prompt}});
}

Tool build_save_result_tool() {
    wire::Value action = schema_of("object");
    action["properties"] = {{"name", schema_of("string")},
                            {"reason", schema_of("string")},
                            {"expectedImpact", schema_of("string")},
                            {"priority", schema_of("string")}};

    wire::Value card = schema_of("object");
    card["properties"] = {
        {"title", schema_of("string", "策略标题，例如爆品续航策略。")},
        {"tag", schema_of("string", "短标签，例如推荐、备选、高ROI。")},
        {"description", schema_of("string", "策略说明。")},
        {"footnote", schema_of("string", "补充说明，例如包含几个推广方案。")},
        {"active", schema_of("boolean", "是否作为默认推荐高亮。")},
    };
    card["required"] = {"title", "description"};

    wire::Value schema = schema_of("object");
    schema["additionalProperties"] = true;
    schema["properties"] = {
        {"summary", schema_of("string", "一句话总结这个商品当前推广表现。")},
        {"diagnosis", schema_list_of(schema_of("string"), "核心问题或机会点列表。")},
        {"strategy", schema_of("string", "建议采用的推广策略名称。")},
        {"actions", schema_list_of(std::move(action), "可执行优化动作。")},
        {"budgetSuggestion", schema_of("object", "预算和目标建议。")},
        {"strategyRecommendations",
         schema_list_of(std::move(card), "用于前端展示的AI智能策略推荐卡片，按推荐优先级排序。")},
    };
    // A reply without diagnosis, budgetSuggestion or strategyRecommendations still fits this
    // schema, so whoever reads the result has to allow for their absence.
    schema["required"] = {"summary", "strategy", "actions"};
    return Tool{"function", FunctionDeclaration{tool_name, tool_description, std::move(schema)}};
}

// The tool the model must call, built and written once.
const wire::Encoded<Tool>& save_result_tool() {
    // A function-local static: the first call builds it, concurrent first calls wait for that, and
    // later calls share the same object.
    static const wire::Encoded<Tool> tool(build_save_result_tool());
    return tool;
}

}  // namespace

Result<AnalyzeResult> analyze_product(const Analyzer& analyzer, const Context& ctx,
                                      AnalyzeRequest request) {
    // The order decides which error is reported: with both settings empty and no product, the
    // caller sees only the base URL message.
    if (analyzer.base_url().empty()) return Error{std::string(missing_base_url)};
    if (analyzer.token().empty()) return Error{std::string(missing_token)};
    if (Status product = require_product(request.product); !product) return product.error();
    std::string prompt(text::trim(request.prompt));
    // Tested after trimming, so a prompt of spaces alone also gets the default.
    if (prompt.empty()) prompt = default_prompt;

    // Copied into the conversation rather than moved, because the result reports the same name at
    // the end.
    std::string model = analyzer.model_for(request.model);
    auto called = complete_with_tool(
        analyzer, ctx,
        Conversation{model, std::string(system_prompt), user_message(request.product, prompt), temperature},
        save_result_tool());
    if (!called) return called.error();

    AnalyzeResult result;
    // Arguments holding the JSON literal null are read without error and leave a null result.
    if (Status read = called->read_arguments(result.result); !read) return read.error();
    result.product_id = read_string(request.product, "id");
    result.prompt = std::move(prompt);
    result.content = std::move(called->content);
    result.tool_call_id = std::move(called->tool_call_id);
    result.model = std::move(model);
    return result;
}

}  // namespace vornel::promotion
