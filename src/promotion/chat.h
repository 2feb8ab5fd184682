// The records of the chat-completions protocol: the request the worker posts and the
// parts of the reply it relies on. Reading a reply ignores every other member. The
// JSON names are the protocol's; see gateway.h for the call that uses them.
#pragma once

#include <string>
#include <vector>

#include "wire/mapper.h"

namespace vornel::promotion {

// The function a model called: its name, and its arguments as JSON text inside a string.
struct FunctionCall {
    std::string name;
    std::string arguments;
};

template <class M>
void describe(M& m, FunctionCall& f) {
    m("name", f.name);
    m("arguments", f.arguments);
}

struct ToolCall {
    std::string id;
    std::string type;
    FunctionCall function;
};

template <class M>
void describe(M& m, ToolCall& c) {
    m("id", c.id);
    m("type", c.type);
    m("function", c.function);
}

struct ChatMessage {
    std::string role;
    std::string content;
    std::vector<ToolCall> tool_calls;  // replies only
};

template <class M>
void describe(M& m, ChatMessage& message) {
    m("role", message.role);
    m.omit_empty("content", message.content);
    m.omit_empty("tool_calls", message.tool_calls);
}

// A function the model may call, declared with the JSON schema of its arguments.
struct FunctionDeclaration {
    std::string name;
    std::string description;
    wire::Value parameters;
};

template <class M>
void describe(M& m, FunctionDeclaration& f) {
    m("name", f.name);
    m.omit_empty("description", f.description);
    m.omit_empty("parameters", f.parameters);
}

struct Tool {
    std::string type;
    FunctionDeclaration function;
};

template <class M>
void describe(M& m, Tool& t) {
    m("type", t.type);
    m("function", t.function);
}

struct ChatRequest {
    std::string model;
    std::vector<ChatMessage> messages;
    std::vector<wire::Encoded<Tool>> tools;  // constants, each written once
    bool enable_thinking = false;
    double temperature = 0;
};

template <class M>
void describe(M& m, ChatRequest& r) {
    m("model", r.model);
    m("messages", r.messages);
    m.omit_empty("tools", r.tools);
    m("enable_thinking", r.enable_thinking);
    m.omit_empty("temperature", r.temperature);
}

struct Choice {
    ChatMessage message;
    std::string finish_reason;
};

template <class M>
void describe(M& m, Choice& c) {
    m("message", c.message);
    m("finish_reason", c.finish_reason);
}

struct ChatResponse {
    std::vector<Choice> choices;
};

template <class M>
void describe(M& m, ChatResponse& r) {
    m("choices", r.choices);
}

// Pieces of the JSON schemas that declare a tool's arguments: {"type": ...} with an
// optional description, and a list of items.
wire::Value schema_of(const char* type, const char* description = nullptr);
wire::Value schema_list_of(wire::Value items, const char* description = nullptr);

}  // namespace vornel::promotion
