/*
 * Serves one project report call: it decodes the params, logs the start, runs the analyzer under a
 * deadline, then logs and returns either the report or an error. Params that do not fit are
 * answered before anything is logged. The log lines share project and product fields, so one call
 * can be followed through them.
 */
#include <chrono>
#include <string>
#include <utility>

#include "promotion/analyzer.h"
#include "services/services.h"

namespace vornel::services {
namespace {

constexpr std::int64_t report_failed_code = -32021;
constexpr std::chrono::seconds report_timeout{150};

}  // namespace

channel::Reply GenerateAiPromotionProjectReport(wire::Value* params) {
    promotion::ProjectReportRequest request;
    if (!acceptParams(params, request)) return invalidParams();

    // Logged before anything can fail, so every accepted request leaves a trace.
    const std::string projectID = request.ProjectID;
    // Taken before the request is moved into the analyzer; the failure line below still needs both
    // identifiers.
    const std::string productID = readProductID(request.Product);
    // Absent plans count as 0, just like an empty list.
    const std::size_t plans = request.Plans ? request.Plans->size() : 0;
    workerLogger().print("[ai-promotion-agent] project report started project=" +
                         projectID + " product=" + productID +
                         " plans=" + std::to_string(plans));

    auto ctx = promotion::Context::for_host(report_timeout);
    auto result = promotion::NewFromEnv().GenerateProjectReport(ctx, std::move(request));
    if (!result) {
        workerLogger().print("[ai-promotion-agent] project report failed project=" +
                             projectID + " product=" + productID +
                             " error=" + result.error().message);
        // The host receives the same error text as the log, under code -32021.
        return channel::error_reply(report_failed_code, result.error().message);
    }
    const promotion::ProjectReport& report = *result;
    const std::size_t sections = report.Sections ? report.Sections->size() : 0;
    // These identifiers come from the finished report, not from the request.
    workerLogger().print("[ai-promotion-agent] project report completed project=" +
                         report.ProjectID + " product=" + report.ProductID +
                         " sections=" + std::to_string(sections) + " model=" + report.Model);
    return channel::result_reply(report);
}

}  // namespace vornel::services
