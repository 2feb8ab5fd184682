// What passes between a host, the worker and its gateway in the end-to-end tests,
// written once: request lines, exact response lines and the error texts inside them,
// the gateway settings, and log lines without their stamp; the gateway's chat replies
// and the check of an error text come from reply_texts.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/reply_texts.h"
#include "support/test_gateway.h"
#include "worker_process.h"

namespace vornel::testing {

inline constexpr std::string_view analyze_method = "AiPromotion.AnalyzeProduct";
inline constexpr std::string_view report_method = "AiPromotion.GenerateProjectReport";
inline constexpr std::string_view direct_plan_method = "AiPromotion.GenerateDirectProductPlan";

// The token the tests give the worker; it must never show in an answer or a log line.
inline constexpr std::string_view gateway_token = "sk-gateway-secret";

// A JSON-RPC request line with its line feed; `params` is JSON text, left out when empty.
std::string request_line(std::int64_t id, std::string_view method, std::string_view params = {});

// Response lines exactly as the worker writes them, without the line feed.
std::string result_line(std::int64_t id, std::string_view result);
std::string error_line(std::int64_t id, std::int64_t code, std::string_view message);

// The decoded error text of a response line that must be an error with `code`; fails
// the test and returns "" when it is not.
std::string error_text(const std::string& line, std::int64_t code);

// The environment that points the worker at `gateway` with gateway_token. Over TLS the
// gateway is named localhost: its certificate names 127.0.0.1 too, but Wine's check
// matches DNS names only, and a real gateway has a name anyway. Its authority is trusted
// through SSL_CERT_FILE unless `trusted` is false; the Wine wrapper moves it into the
// Windows root store.
Env gateway_env(const test::TestGateway& gateway, bool trusted = true);

// The logger's prefix and local time stamp, as a regular expression.
extern const std::string log_head;

// The log lines in `err` without the logger's prefix and stamp; a line without them
// fails the test and is kept whole.
std::vector<std::string> logged(const std::string& err);

}  // namespace vornel::testing
