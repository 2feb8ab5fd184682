// The product analysis: the model analyses one product's promotion data and delivers
// it through the "save_result" tool, whose arguments are returned unchanged. There is
// no template: without a gateway the analysis fails with the missing setting's name.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "promotion/chat.h"
#include "wire/mapper.h"

namespace vornel::promotion {

inline constexpr std::string_view default_analysis_prompt =
    "输出summary、diagnosis、strategy、actions、budgetSuggestion、strategyRecommendations。"
    "actions至少包含2条，priority使用high/medium/low。strategyRecommendations输出2-3条，"
    "用于前端展示AI智能策略推荐卡片。";

struct AnalyzeRequest {
    wire::Value Product;  // free-form object, or null when absent
    std::string Prompt;
    std::string Model;
};

template <class M>
void describe(M& m, AnalyzeRequest& r) {
    m("product", r.Product);
    m("prompt", r.Prompt);
    m.omit_empty("model", r.Model);
}

struct AnalyzeResult {
    std::string ProductID;
    std::string Prompt;
    wire::Value Result;  // the tool's decoded arguments; null when absent
    std::string Content;
    std::string ToolCallID;
    std::string Model;
};

template <class M>
void describe(M& m, AnalyzeResult& r) {
    m.omit_empty("productId", r.ProductID);
    m("prompt", r.Prompt);
    m("result", r.Result);
    m.omit_empty("content", r.Content);
    m.omit_empty("toolCallId", r.ToolCallID);
    m("model", r.Model);
}

std::vector<chatMessage> buildMessages(const wire::Value& product, const std::string& prompt);
openAITool saveResultTool();

struct SaveResult {
    wire::Value Arguments;  // an object, or null for the JSON literal null
    std::string ToolCallID;
    std::string Content;
};
Result<SaveResult> extractSaveResult(chatResponse* response);

}  // namespace vornel::promotion
