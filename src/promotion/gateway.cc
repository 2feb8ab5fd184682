/*
 * Sends a system and a user message to the gateway and returns either a named tool's call or the
 * plain reply text. Both entry points build the payload with request_for, share
 * create_chat_completion for posting, the status check and decoding, and then move their part out
 * of the first choice. Errors name the step that failed. The JSON reader is kept per thread and is
 * also lent to callers that decode the text they get back.
 */
#include "promotion/gateway.h"

#include <cstddef>
#include <utility>

#include "base/text.h"
#include "transport/http.h"

namespace vornel::promotion {
namespace {

constexpr std::string_view chat_completions_path = "/v1/chat/completions";
// Kept apart from the byte limit because the error for a cut reply prints it: 4 here gives a limit
// of 4194304 bytes and the text "4 MiB".
constexpr std::size_t max_reply_mib = 4;
constexpr std::size_t max_reply_bytes = max_reply_mib * 1024 * 1024;

constexpr std::string_view marshal_failed = "marshal chat completion request";
constexpr std::string_view request_failed = "create chat completion request";
constexpr std::string_view call_failed = "call openai gateway";
constexpr std::string_view read_failed = "read openai gateway response";
constexpr std::string_view status_failed = "openai gateway returned {status}: {body}";
constexpr std::string_view decode_failed = "decode openai gateway response";
constexpr std::string_view reply_cut = "{error} (reply cut at {size} MiB)";
constexpr std::string_view no_choices = "openai gateway returned no choices";
constexpr std::string_view tool_not_called = "model did not call {tool}";
constexpr std::string_view arguments_failed = "decode {tool} arguments";

// Takes the conversation by value so that its texts move into the payload. The tools stay empty;
// complete_with_tool adds its own afterwards.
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
    case transport::Stage::request: return wrap(request_failed, inner);
    case transport::Stage::call: return wrap(call_failed, inner);
    // Leaves the switch for the return below, so the function still returns an error if the stage
    // matches no case.
    case transport::Stage::read: break;
    }
    return wrap(read_failed, inner);
}

Result<ChatResponse> decode_chat_response(std::string_view body) {
    ChatResponse response;
    if (Status decoded = wire::parse_into(reply_reader(), body, response); !decoded) {
        return wrap(decode_failed, decoded.error());
    }
    return response;
}

// Posts one chat request to <base URL>/v1/chat/completions and decodes a successful reply.
Result<ChatResponse> create_chat_completion(const Analyzer& analyzer, const Context& ctx,
                                            const ChatRequest& payload) {
    // request.body is a view into this buffer, so the buffer must outlive the post.
    wire::Buffer body;
    if (Status encoded = wire::encode(body, payload); !encoded) return wrap(marshal_failed, encoded.error());
    std::string url = analyzer.base_url();
    url += chat_completions_path;

    transport::PostRequest request;
    request.url = url;
    request.url_source = base_url_variable;
    request.headers = {{"Authorization", "Bearer " + analyzer.token()},
                       {"Content-Type", "application/json"}};
    request.body = body.view();
    request.deadline = ctx.deadline;
    request.max_body = max_reply_bytes;
    request.watch = ctx.watch;
    request.environment = ctx.environment;

    auto posted = ctx.post(request);
    if (!posted) return failed_post(std::move(posted.error()));
    const transport::PostReply& reply = *posted;
    // The status is checked before decoding, so an error page that is not JSON is reported with
    // its status and body instead of as a decoding failure.
    if (reply.status < 200 || reply.status > 299) {
        return Error{
            text::filled(status_failed, {{"status", std::to_string(reply.status)}, {"body", reply.body}})};
    }
    auto decoded = decode_chat_response(reply.body);
    // Being cut is not an error in itself: a reply that still decodes is accepted. Otherwise the
    // reader's message gets "(reply cut at 4 MiB)" appended.
    if (!decoded && reply.cut) {
        // The reader's complaint alone would hide why a well-formed reply broke off.
        return Error{text::filled(reply_cut, {{"error", decoded.error().message},
                                              {"size", std::to_string(max_reply_mib)}})};
    }
    return decoded;
}

// In the first choice, the first call of the tool named exactly `tool_name`, whatever
// its type. Moves out of `response`.
Result<ToolCallOutcome> take_tool_call(ChatResponse& response, std::string_view tool_name) {
    if (response.choices.empty()) return Error{std::string(no_choices)};
    ChatMessage& message = response.choices.front().message;
    for (ToolCall& call : message.tool_calls) {
        if (call.function.name != tool_name) continue;
        // The arguments leave as undecoded JSON text, so malformed arguments do not fail here. The
        // text beside the call is kept as content.
        return ToolCallOutcome{std::move(call.function.name), std::move(call.function.arguments), std::move(call.id),
                               std::move(message.content)};
    }
    return Error{text::filled(tool_not_called, {{"tool", tool_name}})};
}

// The first choice's text. Moves out of `response`.
Result<std::string> take_content(ChatResponse& response) {
    if (response.choices.empty()) return Error{std::string(no_choices)};
    // Empty content counts as success; the caller has to decide whether it can use it.
    return std::move(response.choices.front().message.content);
}

}  // namespace

wire::Reader& reply_reader() {
    // One reader per thread needs no lock, but the returned reference must stay on the thread that
    // asked for it.
    thread_local wire::Reader reader;
    return reader;
}

// Gives the error prefix for decoding a tool's arguments: "save_result" becomes "decode
// save_result arguments".
std::string arguments_context(std::string_view tool_name) {
    return text::filled(arguments_failed, {{"tool", tool_name}});
}

Result<ToolCallOutcome> complete_with_tool(const Analyzer& analyzer, const Context& ctx,
                                           Conversation conversation, const wire::Encoded<Tool>& tool) {
    ChatRequest payload = request_for(std::move(conversation));
    payload.tools.push_back(tool);
    auto reply = create_chat_completion(analyzer, ctx, payload);
    if (!reply) return reply.error();
    // The name to look for comes from the declaration just sent, so the tool offered and the tool
    // matched cannot differ.
    return take_tool_call(*reply, tool.value().function.name);
}

Result<std::string> complete_text(const Analyzer& analyzer, const Context& ctx,
                                  Conversation conversation) {
    // With no tool added, describe omits "tools" from the request, and the answer is read from the
    // message content.
    auto reply = create_chat_completion(analyzer, ctx, request_for(std::move(conversation)));
    if (!reply) return reply.error();
    return take_content(*reply);
}

}  // namespace vornel::promotion
