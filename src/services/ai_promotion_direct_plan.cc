/*
 * Answers a host call for a direct product plan: it reads the parameters, runs the generation
 * under a context made with direct_plan_timeout, then logs and replies. A failure carries the same
 * message to the log and to the host, while success also logs the chapter count and the plan's
 * source.
 */
#include <chrono>
#include <string>
#include <utility>

#include "promotion/analyzer.h"
#include "services/services.h"

namespace vornel::services {
namespace {

constexpr std::int64_t direct_plan_failed_code = -32022;
constexpr std::chrono::seconds direct_plan_timeout{120};

}  // namespace

channel::Reply GenerateDirectProductPlan(wire::Value* params) {
    promotion::DirectPlanRequest request;
    if (!acceptParams(params, request)) return invalidParams();
    auto ctx = promotion::Context::for_host(direct_plan_timeout);
    // Passed without a move, since the failure log below still reads request.ProductName.
    auto result = promotion::NewFromEnv().GenerateDirectProductPlan(ctx, request);
    if (!result) {
        // The name as received, so a blank or padded one shows in the log as it came.
        workerLogger().print("[ai-promotion-agent] direct plan failed product=" +
                             request.ProductName + " error=" + result.error().message);
        return channel::error_reply(direct_plan_failed_code, result.error().message);
    }
    workerLogger().print("[ai-promotion-agent] direct plan completed product=" +
                         result->ProjectName + " chapters=" +
                         std::to_string(result->Chapters.size()) + " source=" + result->Source);
    return channel::result_reply(*result);
}

}  // namespace vornel::services
