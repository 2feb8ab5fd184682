// The three promotion methods. They share one shape, written once in `serve`: accept
// the params, run the operation under the method's deadline with a fresh Analyzer read
// from the environment, log the outcome, and answer with the result or with the
// method's code and the operation's full error text. Each method states only what
// differs: its records, deadline, code, operation and log lines.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "promotion/direct_plan.h"
#include "promotion/product_analysis.h"
#include "promotion/project_report.h"
#include "services/services.h"
#include "transport/http.h"

namespace vornel::services {
namespace {

using promotion::Analyzer;
using promotion::Context;

constexpr std::string_view log_tag = "[ai-promotion-agent] ";

// A gateway call ends early once the host stops reading the worker's output. Where the
// system will not tell (a pipe handed over without the right to read its state), calls
// run to their deadlines instead; said once, at the first call that could have ended so.
void note_unwatched_output() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (Status watchable = transport::check_watchable(platform::stdout_handle()); !watchable) {
            worker_logger().print(std::string(log_tag) + "cannot tell when the host stops reading: " +
                                  watchable.error().message +
                                  "; a call whose host has gone runs to its deadline");
        }
    });
}

// What the log lines need of the request is noted before the operation takes it.
template <class Method>
channel::Reply serve(wire::Value* params) {
    typename Method::Request request;
    if (!accept_params(params, request)) return invalid_params();
    const typename Method::Notes notes = Method::notes(request);
    if (const std::string started = Method::started(notes); !started.empty()) {
        worker_logger().print(std::string(log_tag) + started);
    }
    const Context ctx = Context::for_host(Method::deadline);
    const Analyzer analyzer = Analyzer::from_env();
    if (analyzer.configured()) note_unwatched_output();
    auto result = Method::run(analyzer, ctx, std::move(request));
    if (!result) {
        worker_logger().print(std::string(log_tag) + Method::failed(notes, result.error()));
        return channel::Reply::error(Method::failure_code, result.error().message);
    }
    worker_logger().print(std::string(log_tag) + Method::succeeded(*result));
    return channel::Reply::result(*result);
}

struct NoNotes {};

struct AnalyzeProduct {
    using Request = promotion::AnalyzeRequest;
    using Notes = NoNotes;
    static constexpr std::int64_t failure_code = -32020;
    static constexpr std::chrono::seconds deadline{90};

    static Notes notes(const Request&) { return {}; }
    static std::string started(const Notes&) { return {}; }
    static auto run(const Analyzer& analyzer, const Context& ctx, Request request) {
        return promotion::analyze_product(analyzer, ctx, std::move(request));
    }
    static std::string failed(const Notes&, const Error& error) { return "analyze failed: " + error.message; }
    static std::string succeeded(const promotion::AnalyzeResult& result) {
        return "analyze saved result for product=" + result.product_id;
    }
};

struct GenerateProjectReport {
    using Request = promotion::ProjectReportRequest;
    struct Notes {
        std::string project_id;
        std::string product_id;
        std::size_t plans = 0;
    };
    static constexpr std::int64_t failure_code = -32021;
    static constexpr std::chrono::seconds deadline{150};

    static Notes notes(const Request& request) {
        return {request.project_id, promotion::read_string(request.product, "id"),
                request.plans ? request.plans->size() : 0};
    }
    // Logged before anything can fail, so every accepted request leaves a trace.
    static std::string started(const Notes& notes) {
        return "project report started project=" + notes.project_id + " product=" + notes.product_id +
               " plans=" + std::to_string(notes.plans);
    }
    static auto run(const Analyzer& analyzer, const Context& ctx, Request request) {
        return promotion::generate_project_report(analyzer, ctx, std::move(request));
    }
    static std::string failed(const Notes& notes, const Error& error) {
        return "project report failed project=" + notes.project_id + " product=" + notes.product_id +
               " error=" + error.message;
    }
    static std::string succeeded(const promotion::ProjectReport& report) {
        const std::size_t sections = report.sections ? report.sections->size() : 0;
        return "project report completed project=" + report.project_id + " product=" + report.product_id +
               " sections=" + std::to_string(sections) + " model=" + report.model;
    }
};

struct GenerateDirectPlan {
    using Request = promotion::DirectPlanRequest;
    struct Notes {
        std::string product_name;  // as received, so a blank or padded one shows as it came
    };
    static constexpr std::int64_t failure_code = -32022;
    static constexpr std::chrono::seconds deadline{120};

    static Notes notes(const Request& request) { return {request.product_name}; }
    static std::string started(const Notes&) { return {}; }
    static auto run(const Analyzer& analyzer, const Context& ctx, const Request& request) {
        return promotion::generate_direct_plan(analyzer, ctx, request);
    }
    static std::string failed(const Notes& notes, const Error& error) {
        return "direct plan failed product=" + notes.product_name + " error=" + error.message;
    }
    static std::string succeeded(const promotion::DirectPlanResult& plan) {
        return "direct plan completed product=" + plan.project_name + " chapters=" +
               std::to_string(plan.chapters.size()) + " source=" + plan.source;
    }
};

}  // namespace

channel::Reply analyze_ai_promotion_product(wire::Value* params) { return serve<AnalyzeProduct>(params); }

channel::Reply generate_ai_promotion_project_report(wire::Value* params) {
    return serve<GenerateProjectReport>(params);
}

channel::Reply generate_direct_product_plan(wire::Value* params) { return serve<GenerateDirectPlan>(params); }

}  // namespace vornel::services
