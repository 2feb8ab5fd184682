#include "promotion/gateway.h"

#include <utility>

#include "transport/http.h"

namespace vornel::promotion {
namespace {

constexpr std::string_view no_choices = "openai gateway returned no choices";

ChatRequest request_for(Conversation conversation) {
    ChatRequest payload;
    payload.model = std::move(conversation.model);
    payload.messages.push_back(ChatMessage{"system", std::move(conversation.system), {}});
    payload.messages.push_back(ChatMessage{"user", std::move(conversation.user), {}});
    payload.enable_thinking = false;
    payload.temperature = conversation.temperature;
    return payload;
}

Error failed_post(transport::PostFailure failure) {
    Error inner{std::move(failure.message)};
    switch (failure.stage) {
    case transport::Stage::request: return wrap("create chat completion request", inner);
    case transport::Stage::call: return wrap("call openai gateway", inner);
    case transport::Stage::read: break;
    }
    return wrap("read openai gateway response", inner);
}

}  // namespace

Result<ChatResponse> create_chat_completion(const Analyzer& analyzer, const Context& ctx,
                                            const ChatRequest& payload) {
    std::string body;
    if (Status encoded = wire::encode(body, payload); !encoded) {
        return wrap("marshal chat completion request", encoded.error());
    }
    std::string url = analyzer.base_url();
    url += chat_completions_path;

    transport::PostRequest request;
    request.url = url;
    request.headers = {{"Authorization", "Bearer " + analyzer.token()},
                       {"Content-Type", "application/json"}};
    request.body = body;
    request.deadline = ctx.deadline;
    request.max_body = max_reply_bytes;
    request.host_output = ctx.host_output;

    auto posted = transport::post(request);
    if (!posted) return failed_post(std::move(posted.error()));
    const transport::PostReply& reply = *posted;
    if (reply.status < 200 || reply.status > 299) {
        std::string message = "openai gateway returned " + std::to_string(reply.status) + ": ";
        message += reply.body;
        return Error{std::move(message)};
    }
    auto decoded = decode_chat_response(reply.body);
    if (!decoded && reply.cut) {
        // The reader's complaint alone would hide why a well-formed reply broke off.
        return Error{decoded.error().message + " (reply cut at 4 MiB)"};
    }
    return decoded;
}

Result<ChatResponse> decode_chat_response(std::string_view body) {
    auto tree = wire::parse(body);
    if (!tree) return wrap("decode openai gateway response", tree.error());
    ChatResponse response;
    if (Status decoded = wire::decode(*tree, response); !decoded) {
        return wrap("decode openai gateway response", decoded.error());
    }
    return response;
}

Result<ToolCallOutcome> take_tool_call(ChatResponse& response, std::string_view tool_name) {
    if (response.choices.empty()) return Error{std::string(no_choices)};
    ChatMessage& message = response.choices.front().message;
    for (ToolCall& call : message.tool_calls) {
        if (call.function.name != tool_name) continue;
        const std::string context = "decode " + std::string(tool_name) + " arguments";
        auto arguments = wire::parse(call.function.arguments);
        if (!arguments) return wrap(context, arguments.error());
        if (!arguments->is_object() && !arguments->is_null()) {
            return wrap(context, Error{std::string("cannot read ") + wire::type_name(*arguments) +
                                       " into object"});
        }
        return ToolCallOutcome{std::move(*arguments), std::move(call.id), std::move(message.content)};
    }
    return Error{"model did not call " + std::string(tool_name)};
}

Result<std::string> take_content(ChatResponse& response) {
    if (response.choices.empty()) return Error{std::string(no_choices)};
    return std::move(response.choices.front().message.content);
}

Result<ToolCallOutcome> complete_with_tool(const Analyzer& analyzer, const Context& ctx,
                                           Conversation conversation, const Tool& tool) {
    ChatRequest payload = request_for(std::move(conversation));
    payload.tools.push_back(tool);
    auto reply = create_chat_completion(analyzer, ctx, payload);
    if (!reply) return reply.error();
    return take_tool_call(*reply, tool.function.name);
}

Result<std::string> complete_text(const Analyzer& analyzer, const Context& ctx,
                                  Conversation conversation) {
    auto reply = create_chat_completion(analyzer, ctx, request_for(std::move(conversation)));
    if (!reply) return reply.error();
    return take_content(*reply);
}

}  // namespace vornel::promotion
