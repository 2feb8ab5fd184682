// The gateway pipeline every promotion operation goes through: complete a two-message
// conversation, with one tool offered or none, and hand back the tool's arguments or
// the reply's text. Each step's error text is written here once; an operation states
// only its prompts, tool, temperature and what it makes of the answer. Nothing here
// retries or falls back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "promotion/agent.h"
#include "promotion/chat.h"

namespace vornel::promotion {

inline constexpr std::string_view chat_completions_path = "/v1/chat/completions";
inline constexpr std::size_t max_reply_bytes = 4 * 1024 * 1024;

// What an operation asks: the model, one system and one user message, a temperature.
struct Conversation {
    std::string model;
    std::string system;
    std::string user;
    double temperature = 0;
};

// What the model's call of a tool carried.
struct ToolCallOutcome {
    wire::Value arguments;     // an object, or null for the JSON literal null
    std::string tool_call_id;
    std::string content;       // the message's own text beside the call
};

// Posts the conversation with `tool` offered, and decodes the arguments of the first
// call of it in the first choice. Only for a configured Analyzer.
Result<ToolCallOutcome> complete_with_tool(const Analyzer& analyzer, const Context& ctx,
                                           Conversation conversation, const Tool& tool);
// Posts the conversation with no tools, and hands back the first choice's text.
Result<std::string> complete_text(const Analyzer& analyzer, const Context& ctx,
                                  Conversation conversation);

// The steps of the pipeline, each on its own.

// Posts one chat request to <base URL>/v1/chat/completions and decodes the reply: the
// errors are "create chat completion request: ", "call openai gateway: ", "read openai
// gateway response: ", "openai gateway returned <status>: <body>" and "decode openai
// gateway response: ", each with the inner message after it.
Result<ChatResponse> create_chat_completion(const Analyzer& analyzer, const Context& ctx,
                                            const ChatRequest& payload);
// Reads the body of a successful reply.
Result<ChatResponse> decode_chat_response(std::string_view body);
// In the first choice, the first call of the tool named exactly `tool_name`, whatever
// its type; its arguments must decode to an object or null. Moves out of `response`.
Result<ToolCallOutcome> take_tool_call(ChatResponse& response, std::string_view tool_name);
// The first choice's text. Moves out of `response`.
Result<std::string> take_content(ChatResponse& response);

}  // namespace vornel::promotion
