// The records of the chat-completions protocol: the request the worker posts and the
// parts of the reply it relies on. Reading a reply ignores every other member.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "wire/mapper.h"

namespace vornel::promotion {

struct openAIToolFunction {
    std::string Name;
    std::string Arguments;  // JSON text inside a JSON string
};

template <class M>
void describe(M& m, openAIToolFunction& f) {
    m("name", f.Name);
    m("arguments", f.Arguments);
}

struct openAIToolCall {
    std::string ID;
    std::string Type;
    openAIToolFunction Function;
};

template <class M>
void describe(M& m, openAIToolCall& c) {
    m("id", c.ID);
    m("type", c.Type);
    m("function", c.Function);
}

struct chatMessage {
    std::string Role;
    std::string Content;
    std::vector<openAIToolCall> ToolCalls;  // replies only
};

template <class M>
void describe(M& m, chatMessage& msg) {
    m("role", msg.Role);
    m.omit_empty("content", msg.Content);
    m.omit_empty("tool_calls", msg.ToolCalls);
}

struct openAIFunction {
    std::string Name;
    std::string Description;
    wire::Value Parameters;  // the arguments' JSON schema
};

template <class M>
void describe(M& m, openAIFunction& f) {
    m("name", f.Name);
    m.omit_empty("description", f.Description);
    m.omit_empty("parameters", f.Parameters);
}

struct openAITool {
    std::string Type;
    openAIFunction Function;
};

template <class M>
void describe(M& m, openAITool& t) {
    m("type", t.Type);
    m("function", t.Function);
}

struct chatRequest {
    std::string Model;
    std::vector<chatMessage> Messages;
    std::vector<openAITool> Tools;
    bool EnableThinking = false;
    double Temperature = 0;
};

template <class M>
void describe(M& m, chatRequest& r) {
    m("model", r.Model);
    m("messages", r.Messages);
    m.omit_empty("tools", r.Tools);
    m("enable_thinking", r.EnableThinking);
    m.omit_empty("temperature", r.Temperature);
}

struct chatChoice {
    chatMessage Message;
    std::string FinishReason;
};

template <class M>
void describe(M& m, chatChoice& c) {
    m("message", c.Message);
    m("finish_reason", c.FinishReason);
}

struct chatResponse {
    std::vector<chatChoice> Choices;
};

template <class M>
void describe(M& m, chatResponse& r) {
    m("choices", r.Choices);
}

}  // namespace vornel::promotion
