// The product analysis: the model analyses one product's promotion data and delivers it
// through the "save_result" tool, whose arguments are returned unchanged. There is no
// template: without a gateway the analysis fails with the missing setting's name.
#pragma once

#include <string>

#include "base/result.h"
#include "promotion/agent.h"
#include "wire/mapper.h"

namespace vornel::promotion {

struct AnalyzeRequest {
    wire::FreeForm product;  // null when absent
    std::string prompt;
    std::string model;
};

template <class M>
void describe(M& m, AnalyzeRequest& r) {
    m("product", r.product);
    m("prompt", r.prompt);
    m.omit_empty("model", r.model);
}

struct AnalyzeResult {
    std::string product_id;
    std::string prompt;
    wire::FreeForm result;  // the tool's arguments; null when absent
    std::string content;
    std::string tool_call_id;
    std::string model;
};

template <class M>
void describe(M& m, AnalyzeResult& r) {
    m.omit_empty("productId", r.product_id);
    m("prompt", r.prompt);
    m("result", r.result);
    m.omit_empty("content", r.content);
    m.omit_empty("toolCallId", r.tool_call_id);
    m("model", r.model);
}

// The model's analysis of the request's product; needs a configured Analyzer.
Result<AnalyzeResult> analyze_product(const Analyzer& analyzer, const Context& ctx,
                                      AnalyzeRequest request);

}  // namespace vornel::promotion
