// The product analysis through its entry point, against a gateway answered in memory:
// the save_result tool it declares and how the model's call of it is taken from a reply.
#include <gtest/gtest.h>

#include <string>

#include "memory_gateway.h"
#include "promotion/product_analysis.h"
#include "support/records.h"

namespace vornel::promotion {
namespace {

using testing::decoded;
using testing::encoded;
using testing::expect_error_text;
using testing::tool_call_reply;

// A product with an id and nothing more is enough here, because these tests look at the declared
// tool and at the reply, not at how the product is described to the model.
AnalyzeRequest with_product() { return decoded<AnalyzeRequest>(R"({"product":{"id":"p-1"}})"); }

TEST(AnalyzeProduct, DeclaresTheSaveResultSchemaTheModelFills) {
    MemoryGateway gateway;
    // Empty arguments are accepted although the schema lists summary, strategy and actions as
    // required. The requirement is put to the model and is not checked again when its call is
    // read.
    gateway.answer(tool_call_reply("save_result", "{}"));
    ASSERT_TRUE(analyze_product(Analyzer(configured), gateway.context(), with_product()).ok());
    const ChatRequest sent = gateway.sent();
    ASSERT_EQ(sent.tools.size(), 1u);
    // Compared as bytes, so descriptions and member order count. Inside parameters the keys stand
    // in alphabetical order, while the members around them follow the record, with name before
    // description. A new property therefore belongs at its sorted place in this text, not at the
    // end.
    EXPECT_EQ(encoded(sent.tools[0]),
              R"({"type":"function","function":{"name":"save_result","description":"保存单个商品的AI推广分析结果。",)"
              R"("parameters":{"additionalProperties":true,"properties":{)"
              R"("actions":{"description":"可执行优化动作。","items":{"properties":{"expectedImpact":{"type":"string"},)"
              R"("name":{"type":"string"},"priority":{"type":"string"},"reason":{"type":"string"}},"type":"object"},"type":"array"},)"
              R"("budgetSuggestion":{"description":"预算和目标建议。","type":"object"},)"
              R"("diagnosis":{"description":"核心问题或机会点列表。","items":{"type":"string"},"type":"array"},)"
              R"("strategy":{"description":"建议采用的推广策略名称。","type":"string"},)"
              R"("strategyRecommendations":{"description":"用于前端展示的AI智能策略推荐卡片，按推荐优先级排序。",)"
              R"("items":{"properties":{"active":{"description":"是否作为默认推荐高亮。","type":"boolean"},)"
              R"("description":{"description":"策略说明。","type":"string"},)"
              R"("footnote":{"description":"补充说明，例如包含几个推广方案。","type":"string"},)"
              R"("tag":{"description":"短标签，例如推荐、备选、高ROI。","type":"string"},)"
              R"("title":{"description":"策略标题，例如爆品续航策略。","type":"string"}},)"
              R"("required":["title","description"],"type":"object"},"type":"array"},)"
              R"("summary":{"description":"一句话总结这个商品当前推广表现。","type":"string"}},)"
              R"("required":["summary","strategy","actions"],"type":"object"}}})");
}

// Only the first choice is looked at: a proper call in the second does not help. JSON in the
// message's content does not replace a call either.
TEST(AnalyzeProduct, TakesTheFirstChoicesCallOfTheTool) {
    struct Case {
        const char* reply;
        const char* result;  // the encoded arguments, or the error text
    };
    // The tool's name is matched with its case, so Save_Result is passed over and its arguments, a
    // list that would be refused, are not read. The call after it is taken despite its type
    // "other". Its number 9007199254740993 is 2^53 + 1, which a double cannot hold and would turn
    // into ...992, so the case shows that integers survive exactly. Its keys come back sorted.
    // Arguments of null are a valid result, while a list is refused.
    const Case cases[] = {
        {R"({"choices":[]})", "openai gateway returned no choices"},
        {R"({})", "openai gateway returned no choices"},
        {R"({"choices":[{"message":{"content":"{\"summary\":\"x\"}"}}]})", "model did not call save_result"},
        {R"({"choices":[{"message":{}},{"message":{"tool_calls":[{"function":{"name":"save_result","arguments":"{}"}}]}}]})",
         "model did not call save_result"},
        {R"({"choices":[{"message":{"tool_calls":[{"function":{"name":"Save_Result","arguments":"[]"}},)"
         R"({"type":"other","function":{"name":"save_result","arguments":"{\"b\":1,\"a\":9007199254740993}"}}]}}]})",
         R"({"a":9007199254740993,"b":1})"},
        {R"({"choices":[{"message":{"tool_calls":[{"function":{"name":"save_result","arguments":"null"}}]}}]})", "null"},
        {R"({"choices":[{"message":{"tool_calls":[{"function":{"name":"save_result","arguments":"{oops"}}]}}]})",
         "decode save_result arguments: "},
        {R"({"choices":[{"message":{"tool_calls":[{"function":{"name":"save_result","arguments":"[1]"}}]}}]})",
         "decode save_result arguments: cannot read array into object"},
    };
    for (const auto& c : cases) {
        MemoryGateway gateway;
        gateway.answer(std::string(c.reply));
        auto analysis = analyze_product(Analyzer(configured), gateway.context(), with_product());
        SCOPED_TRACE(c.reply);
        // One check serves both outcomes: the encoded result when the call succeeds, the message
        // when it fails. A case that ends the wrong way still fails, because the text of the other
        // outcome does not match.
        expect_error_text(analysis ? encoded(analysis->result) : analysis.error().message, c.result);
    }
}

}  // namespace
}  // namespace vornel::promotion
