/*
 * Asks the model to analyse one product and returns what it passed to a single offered tool.
 * Analyze drives the rest: it checks the settings and the product before anything is posted,
 * builds the messages and the tool declaration, sends them with createChatCompletion, and moves
 * the wanted parts out of the reply. A reply that holds only text, without the tool call, is an
 * error.
 */
#include "promotion/analyze.h"

#include "base/text.h"
#include "promotion/analyzer.h"

namespace vornel::promotion {
namespace {

constexpr std::string_view system_prompt =
    "你是AI推广分析智能体。你必须调用save_result工具保存分析结果，不要只用自然语言回答。";
constexpr std::string_view user_intro =
    "请基于以下商品推广数据完成分析，并调用save_result输出结构化结果。\n\n商品数据：\n";
constexpr std::string_view user_requirements = "\n\n分析要求：\n";
// Used both to declare the tool and to match the model's call. The two prompts above spell the
// name out themselves, so a rename has to reach them as well.
constexpr std::string_view tool_name = "save_result";
constexpr std::string_view tool_description = "保存单个商品的AI推广分析结果。";
constexpr double temperature = 0.2;

wire::Value typed(const char* type, const char* description = nullptr) {
    wire::Value v = {{"type", type}};
    if (description) v["description"] = description;
    return v;
}

}  // namespace

std::vector<chatMessage> buildMessages(const wire::Value& product, const std::string& prompt) {
    std::string product_json;
    // A product that cannot be written is sent as "{}", replacing whatever was written before the
    // failure, so building the messages has no error path.
    if (!wire::write_indented(product_json, product)) product_json = "{}";
    std::string user;
    // The reserved size is the exact sum of the four parts, which lets the appends below run
    // without growing the string.
    user.reserve(user_intro.size() + product_json.size() + user_requirements.size() + prompt.size());
    user.append(user_intro).append(product_json).append(user_requirements).append(prompt);
    return {chatMessage{"system", std::string(system_prompt), {}},
            chatMessage{"user", std::move(user), {}}};
}

namespace {

// Works from the inside out: each item schema is finished before it is moved into its array, and
// the arrays before they are moved into the top-level object.
openAITool buildSaveResultTool() {
    wire::Value strings = typed("array", "核心问题或机会点列表。");
    strings["items"] = typed("string");

    wire::Value action = typed("object");
    action["properties"] = {{"name", typed("string")},
                            {"reason", typed("string")},
                            {"expectedImpact", typed("string")},
                            {"priority", typed("string")}};
    wire::Value actions = typed("array", "可执行优化动作。");
    actions["items"] = std::move(action);

    wire::Value card = typed("object");
    card["properties"] = {
        {"title", typed("string", "策略标题，例如爆品续航策略。")},
        {"tag", typed("string", "短标签，例如推荐、备选、高ROI。")},
        {"description", typed("string", "策略说明。")},
        {"footnote", typed("string", "补充说明，例如包含几个推广方案。")},
        {"active", typed("boolean", "是否作为默认推荐高亮。")},
    };
    card["required"] = {"title", "description"};
    wire::Value cards = typed("array", "用于前端展示的AI智能策略推荐卡片，按推荐优先级排序。");
    cards["items"] = std::move(card);

    wire::Value schema = typed("object");
    schema["additionalProperties"] = true;
    schema["properties"] = {
        {"summary", typed("string", "一句话总结这个商品当前推广表现。")},
        {"diagnosis", std::move(strings)},
        {"strategy", typed("string", "建议采用的推广策略名称。")},
        {"actions", std::move(actions)},
        {"budgetSuggestion", typed("object", "预算和目标建议。")},
        {"strategyRecommendations", std::move(cards)},
    };
    // The default prompt asks for all six members, but only these three are required.
    // extractSaveResult does not check for them, so a reader of the result must cope with absent
    // ones.
    schema["required"] = {"summary", "strategy", "actions"};
    return openAITool{"function",
                      openAIFunction{std::string(tool_name), std::string(tool_description),
                                     std::move(schema)}};
}

}  // namespace

// The schema never changes: built once, on first use, and copied into each request.
openAITool saveResultTool() {
    // The language runs this initialisation once, even when several threads make the first call
    // together.
    static const openAITool tool = buildSaveResultTool();
    return tool;
}

// Looks at the first choice only and moves its parts out, so the response is spent afterwards. The
// first call with the right name decides: if its arguments fail to decode, later calls are not
// tried.
Result<SaveResult> extractSaveResult(chatResponse* response) {
    if (response == nullptr || response->Choices.empty()) {
        return Error{"openai gateway returned no choices"};
    }
    chatMessage& message = response->Choices.front().Message;
    for (openAIToolCall& call : message.ToolCalls) {
        if (call.Function.Name != tool_name) continue;
        auto arguments = wire::parse(call.Function.Arguments);
        if (!arguments) return wrap("decode save_result arguments", arguments.error());
        // Arguments of null pass and are returned as null, while a list such as [1] is refused
        // with its type named in the error.
        if (!arguments->is_object() && !arguments->is_null()) {
            return Error{std::string("decode save_result arguments: cannot read ") +
                         wire::type_name(*arguments) + " into object"};
        }
        return SaveResult{std::move(*arguments), std::move(call.ID), std::move(message.Content)};
    }
    return Error{"model did not call save_result"};
}

Result<AnalyzeResult> Analyzer::Analyze(const Context& ctx, AnalyzeRequest request) const {
    if (baseURL.empty()) return Error{"ORVA_API_BASE_URL is required"};
    if (token.empty()) return Error{"ORVA_AUTH_TOKEN is required"};
    // An object without members is refused like an absent product.
    if (!request.Product.is_object() || request.Product.empty()) {
        return Error{"product is required"};
    }
    std::string prompt(text::trim(request.Prompt));
    // A prompt of blanks alone trims to nothing and gets the default too; the result reports the
    // prompt actually used.
    if (prompt.empty()) prompt = default_analysis_prompt;

    chatRequest payload;
    payload.Model = effectiveModel(*this, request.Model);
    payload.Messages = buildMessages(request.Product, prompt);
    payload.Tools.push_back(saveResultTool());
    payload.Temperature = temperature;

    auto reply = createChatCompletion(ctx, payload);
    if (!reply) return reply.error();
    auto saved = extractSaveResult(&*reply);
    if (!saved) return saved.error();

    AnalyzeResult result;
    // An id that is not text, such as 42, yields an empty ProductID, which describe then omits
    // from the written result.
    result.ProductID = readString(request.Product, "id");
    result.Prompt = std::move(prompt);
    result.Result = std::move(saved->Arguments);
    result.Content = std::move(saved->Content);
    result.ToolCallID = std::move(saved->ToolCallID);
    // Moved only now, because the call above still needed it. This is the model asked for, not one
    // named by the reply.
    result.Model = std::move(payload.Model);
    return result;
}

}  // namespace vornel::promotion
