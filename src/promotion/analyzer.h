// The promotion agent: its gateway settings, the one call that talks to the
// chat-completions gateway, and the three promotion operations built on it. An
// Analyzer is built per call from the environment and never changes; the only thing
// shared between calls is the process-wide HTTP client behind transport::post.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/platform.h"
#include "promotion/analyze.h"
#include "promotion/chat.h"
#include "promotion/direct_plan.h"
#include "promotion/project_report.h"
#include "transport/http.h"
#include "wire/json.h"

namespace vornel::promotion {

inline constexpr std::string_view default_model = "deepseek-v4-flash";
inline constexpr std::string_view chat_completions_path = "/v1/chat/completions";
inline constexpr std::size_t max_reply_bytes = 4 * 1024 * 1024;

// What a call may take: its deadline bounds everything the gateway call does, and a
// call made for the host ends early once the host has stopped reading the answers.
struct Context {
    transport::Clock::time_point deadline;
    std::optional<platform::NativeHandle> host_output;

    static Context with_timeout(std::chrono::seconds timeout) {
        return Context{transport::Clock::now() + timeout, std::nullopt};
    }
    // For a call whose answer goes to the host on the standard output.
    static Context for_host(std::chrono::seconds timeout) {
        return Context{transport::Clock::now() + timeout, platform::stdout_handle()};
    }
};

struct Config {
    std::string BaseURL;
    std::string Token;
    std::string Model;
};

class Analyzer {
public:
    // Configured when both the base URL and the token are set.
    bool configured() const { return !baseURL.empty() && !token.empty(); }

    Result<AnalyzeResult> Analyze(const Context& ctx, AnalyzeRequest request) const;
    // Takes the request whole: its free-form records move into what is sent to the model.
    Result<ProjectReport> GenerateProjectReport(const Context& ctx, ProjectReportRequest request) const;
    Result<DirectPlanResult> GenerateDirectProductPlan(const Context& ctx,
                                                       const DirectPlanRequest& request) const;

    // Posts one chat request and decodes the reply. Only for a configured Analyzer.
    Result<chatResponse> createChatCompletion(const Context& ctx, const chatRequest& payload) const;

    std::string baseURL;  // trimmed, trailing "/" removed
    std::string token;    // trimmed
    std::string model;    // trimmed; the default model when none is set
};

Analyzer New(const Config& config);
// Reads ORVA_API_BASE_URL, ORVA_AUTH_TOKEN and ORVA_AI_PROMOTION_MODEL.
Analyzer NewFromEnv();

// A member of a free-form record when it is JSON text, else empty text; the record
// may be null. Never trims.
std::string readString(const wire::Value& record, std::string_view member);

// The request's model trimmed, else the Analyzer's.
std::string effectiveModel(const Analyzer& analyzer, std::string_view requested);

// Reads the body of a successful gateway reply into the records of chat.h.
Result<chatResponse> decodeChatResponse(std::string_view body);

}  // namespace vornel::promotion
