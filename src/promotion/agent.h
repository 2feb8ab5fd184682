// The promotion agent's settings and what every operation is given: an Analyzer, built
// per call from the environment and never changed, and a Context that bounds the call.
// The operations themselves live in product_analysis.h, project_report.h and
// direct_plan.h; the gateway call they share in gateway.h.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/platform.h"
#include "transport/http.h"
#include "wire/free_form.h"

namespace vornel::promotion {

inline constexpr std::string_view default_model = "deepseek-v4-flash";
// Where the base URL is configured, which a message about a URL it cannot quote names.
inline constexpr char base_url_variable[] = "ORVA_API_BASE_URL";

// How a call reaches the gateway: the transport's post, or in tests one that answers
// from memory.
using Post = std::function<transport::PostResult(const transport::PostRequest&)>;

// What a call may take: its deadline bounds everything the gateway call does, and the
// call ends early once nobody reads what `watch` names any more. The transport reads
// its own settings (proxies, trust) from `environment`.
struct Context {
    transport::Clock::time_point deadline;
    std::optional<platform::Watch> watch;
    Post post = transport::post;
    const platform::Environment* environment = &platform::process_environment();

    static Context with_timeout(std::chrono::seconds timeout) {
        return Context{transport::Clock::now() + timeout, std::nullopt};
    }
};

// The gateway settings as configured, before any trimming.
struct Config {
    std::string base_url;
    std::string token;
    std::string model;
};

class Analyzer {
public:
    // Trims the three settings (Unicode white space), drops every trailing "/" of the
    // base URL and falls back to the default model. Validates nothing.
    explicit Analyzer(const Config& config);
    // Reads ORVA_API_BASE_URL, ORVA_AUTH_TOKEN and ORVA_AI_PROMOTION_MODEL, now.
    static Analyzer from_env(const platform::Environment& environment);

    // Configured when both the base URL and the token are set.
    bool configured() const { return !base_url_.empty() && !token_.empty(); }
    const std::string& base_url() const { return base_url_; }
    const std::string& token() const { return token_; }
    const std::string& model() const { return model_; }

    // The request's own model, trimmed, else the default.
    std::string model_for(std::string_view requested) const;

private:
    std::string base_url_;
    std::string token_;
    std::string model_;
};

// A member of a free-form record when it is JSON text, else empty text; the record may
// be null. The name is matched exactly; the text is never trimmed.
std::string read_string(const wire::FreeForm& record, std::string_view member);

// The product an operation works on: it must be a non-empty object.
Status require_product(const wire::FreeForm& product);

}  // namespace vornel::promotion
