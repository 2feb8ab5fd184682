/*
 * Runs the product analysis for a host call and turns its outcome into a channel reply. Parameters
 * that are not accepted end the call before a context or analyzer is made; a later failure is
 * logged and returned with the same message under analyze_failed_code.
 */
#include "promotion/analyzer.h"
#include "services/services.h"

namespace vornel::services {
namespace {

constexpr std::int64_t analyze_failed_code = -32020;
constexpr std::chrono::seconds analyze_timeout{90};

}  // namespace

channel::Reply AnalyzeAiPromotionProduct(wire::Value* params) {
    promotion::AnalyzeRequest request;
    if (!acceptParams(params, request)) return invalidParams();
    auto ctx = promotion::Context::for_host(analyze_timeout);
    // The request is moved in, so the log lines below read only the result.
    auto result = promotion::NewFromEnv().Analyze(ctx, std::move(request));
    if (!result) {
        workerLogger().print("[ai-promotion-agent] analyze failed: " + result.error().message);
        return channel::error_reply(analyze_failed_code, result.error().message);
    }
    workerLogger().print("[ai-promotion-agent] analyze saved result for product=" +
                         result->ProductID);
    return channel::result_reply(*result);
}

}  // namespace vornel::services
