#include <utility>

#include "base/text.h"
#include "platform/platform.h"
#include "promotion/analyzer.h"

namespace vornel::promotion {

Analyzer New(const Config& config) {
    Analyzer a;
    std::string_view base = text::trim(config.BaseURL);
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    a.baseURL = base;
    a.token = text::trim(config.Token);
    a.model = text::trim(config.Model);
    if (a.model.empty()) a.model = default_model;
    return a;
}

Analyzer NewFromEnv() {
    Config config;
    config.BaseURL = platform::getenv("ORVA_API_BASE_URL");
    config.Token = platform::getenv("ORVA_AUTH_TOKEN");
    config.Model = platform::getenv("ORVA_AI_PROMOTION_MODEL");
    return New(config);
}

std::string readString(const wire::Value& record, std::string_view member) {
    if (!record.is_object()) return {};
    auto it = record.find(member);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string effectiveModel(const Analyzer& analyzer, std::string_view requested) {
    std::string_view model = text::trim(requested);
    return model.empty() ? analyzer.model : std::string(model);
}

Result<chatResponse> Analyzer::createChatCompletion(const Context& ctx,
                                                    const chatRequest& payload) const {
    std::string body;
    if (Status encoded = wire::encode(body, payload); !encoded) {
        return wrap("marshal chat completion request", encoded.error());
    }
    std::string url = baseURL;
    url += chat_completions_path;

    transport::PostRequest request;
    request.url = url;
    request.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
    request.body = body;
    request.deadline = ctx.deadline;
    request.max_body = max_reply_bytes;
    request.host_output = ctx.host_output;

    transport::PostResult posted = transport::post(request);
    if (auto* failed = std::get_if<transport::PostFailure>(&posted)) {
        Error inner{std::move(failed->message)};
        switch (failed->stage) {
        case transport::Stage::request: return wrap("create chat completion request", inner);
        case transport::Stage::call: return wrap("call openai gateway", inner);
        case transport::Stage::read: return wrap("read openai gateway response", inner);
        }
    }
    auto& reply = std::get<transport::PostReply>(posted);
    if (reply.status < 200 || reply.status > 299) {
        std::string message = "openai gateway returned " + std::to_string(reply.status) + ": ";
        message += reply.body;
        return Error{std::move(message)};
    }
    auto decoded = decodeChatResponse(reply.body);
    if (!decoded && reply.cut) {
        // The reader's complaint alone would hide why a well-formed reply broke off.
        return Error{decoded.error().message + " (reply cut at 4 MiB)"};
    }
    return decoded;
}

Result<chatResponse> decodeChatResponse(std::string_view body) {
    auto tree = wire::parse(body);
    if (!tree) return wrap("decode openai gateway response", tree.error());
    chatResponse response;
    if (Status decoded = wire::decode(*tree, response); !decoded) {
        return wrap("decode openai gateway response", decoded.error());
    }
    return response;
}

}  // namespace vornel::promotion
