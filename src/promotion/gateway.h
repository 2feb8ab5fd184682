// The gateway pipeline every promotion operation goes through: complete a two-message
// conversation, with one tool offered or none, and hand back the tool's arguments or
// the reply's text. Each step's error text is written here once; an operation states
// only its prompts, tool, temperature and what it makes of the answer. Nothing here
// retries or falls back.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "promotion/agent.h"
#include "promotion/chat.h"
#include "wire/mapper.h"

namespace vornel::promotion {

// What an operation asks: the model, one system and one user message, a temperature.
struct Conversation {
    std::string model;
    std::string system;
    std::string user;
    double temperature = 0;
};

// "decode <tool> arguments", the context of a failure to read a tool's arguments.
std::string arguments_context(std::string_view tool_name);

// The reader of the gateway's replies and of the tool arguments inside them, one per
// thread and kept from call to call, so that its buffers are allocated once rather than
// twice a call. What it read last is valid only until it reads again: each use decodes
// into records that own what they hold before the next one reads.
wire::Reader& reply_reader();

// What the model's call of a tool carried.
struct ToolCallOutcome {
    std::string tool;          // the tool's name
    std::string arguments;     // JSON text, as the model wrote it
    std::string tool_call_id;
    std::string content;       // the message's own text beside the call

    // Reads the arguments straight into the operation's record, or into a free-form
    // object (null for the JSON literal null); a failure reads "decode <tool> arguments: ".
    template <class T>
    Status read_arguments(T& into) const {
        if (Status read = wire::parse_into(reply_reader(), arguments, into); !read) return wrap(arguments_context(tool), read.error());
        return {};
    }
};

// Posts the conversation with `tool` offered, and hands back the first call of it in
// the first choice. Only for a configured Analyzer. The failures read "create chat
// completion request: ", "call openai gateway: ", "read openai gateway response: ",
// "openai gateway returned <status>: <body>" or "decode openai gateway response: ",
// each with the inner message after it; reading the arguments is the operation's.
Result<ToolCallOutcome> complete_with_tool(const Analyzer& analyzer, const Context& ctx,
                                           Conversation conversation, const wire::Encoded<Tool>& tool);
// Posts the conversation with no tools, and hands back the first choice's text.
Result<std::string> complete_text(const Analyzer& analyzer, const Context& ctx,
                                  Conversation conversation);

}  // namespace vornel::promotion
