// The three promotion methods. They share one shape, written once in `serve`: accept
// the params, run the operation under the method's deadline with a fresh Analyzer read
// from the environment, log the outcome, and answer with the result or with the
// method's code and the operation's full error text. Each method states only what
// differs, as `PromotionMethod` spells out.
#include <chrono>
#include <concepts>
#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "base/text.h"
#include "platform/platform.h"
#include "promotion/direct_plan.h"
#include "promotion/product_analysis.h"
#include "promotion/project_report.h"
#include "services/handlers.h"
#include "transport/http.h"

namespace vornel::services {
namespace {

using promotion::Analyzer;
using promotion::Context;

// An operation's outcome: a record to answer with, or an error.
template <class R>
concept RecordResult = requires(const R& result) {
    { result.ok() } -> std::same_as<bool>;
    { result.error() } -> std::convertible_to<const Error&>;
    requires wire::Record<std::remove_cvref_t<decltype(*result)>>;
};

// What a method states. Its notes are what the log lines need of the request, taken
// before the operation consumes it; `started` is empty when nothing is logged before
// the operation runs.
template <class M>
concept PromotionMethod = requires(typename M::Request request, const typename M::Notes& notes,
                                   const Analyzer& analyzer, const Context& ctx, const Error& error) {
    requires wire::Record<typename M::Request>;
    { M::failure_code } -> std::convertible_to<std::int64_t>;
    { M::deadline } -> std::convertible_to<std::chrono::seconds>;
    { M::notes(request) } -> std::same_as<typename M::Notes>;
    { M::started(notes) } -> std::same_as<std::string>;
    { M::run(analyzer, ctx, std::move(request)) } -> RecordResult;
    { M::failed(notes, error) } -> std::same_as<std::string>;
    { M::succeeded(*M::run(analyzer, ctx, std::move(request))) } -> std::same_as<std::string>;
};

// The log lines, each after the tag.
constexpr std::string_view log_tag = "[ai-promotion-agent] ";
constexpr std::string_view analyze_failed = "analyze failed: {error}";
constexpr std::string_view analyze_saved = "analyze saved result for product={product}";
constexpr std::string_view report_started = "project report started project={project} product={product} plans={plans}";
constexpr std::string_view report_failed = "project report failed project={project} product={product} error={error}";
constexpr std::string_view report_completed =
    "project report completed project={project} product={product} sections={sections} model={model}";
constexpr std::string_view plan_failed = "direct plan failed product={product} error={error}";
constexpr std::string_view plan_completed = "direct plan completed product={product} chapters={chapters} source={source}";
constexpr std::string_view output_unwatched =
    "cannot tell when the host stops reading: {why}; a call whose host has gone runs to its deadline";

// A gateway call's failure once the host has stopped reading the answers.
constexpr std::string_view host_gone = "host closed the worker's output";

// The answer goes to the host on standard output; once the host has stopped reading
// it, nobody can receive the answer, and the call ends at once.
Context for_host(std::chrono::seconds deadline, const promotion::Post& post) {
    Context ctx = Context::with_timeout(deadline);
    ctx.watch = platform::Watch{platform::stdout_handle(), host_gone};
    ctx.post = post;
    return ctx;
}

// Where the system will not tell that the host has stopped reading (a pipe handed over
// without the right to read its state), calls run to their deadlines instead; said
// once, at the first call that could have ended early.
void note_unwatched_output(log::Logger& logger) {
    static std::once_flag once;
    std::call_once(once, [&logger] {
        if (Status watchable = platform::check_watchable(platform::stdout_handle()); !watchable) {
            logger.print(std::string(log_tag) + text::filled(output_unwatched, {{"why", watchable.error().message}}));
        }
    });
}

template <PromotionMethod Method>
channel::Reply serve(const Wiring& wiring, channel::Call& call) {
    log::Logger& logger = wiring.logger;
    typename Method::Request request;
    if (!accept_params(call.params(), request)) return invalid_params();
    const typename Method::Notes notes = Method::notes(request);
    if (const std::string started = Method::started(notes); !started.empty()) {
        logger.print(std::string(log_tag) + started);
    }
    const Analyzer analyzer = Analyzer::from_env();
    if (analyzer.configured()) note_unwatched_output(logger);
    auto result = Method::run(analyzer, for_host(Method::deadline, wiring.post), std::move(request));
    if (!result) {
        logger.print(std::string(log_tag) + Method::failed(notes, result.error()));
        return channel::Reply::error(Method::failure_code, result.error().message);
    }
    logger.print(std::string(log_tag) + Method::succeeded(*result));
    return call.answer(*result);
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
    static std::string failed(const Notes&, const Error& error) {
        return text::filled(analyze_failed, {{"error", error.message}});
    }
    static std::string succeeded(const promotion::AnalyzeResult& result) {
        return text::filled(analyze_saved, {{"product", result.product_id}});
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
        return text::filled(report_started, {{"project", notes.project_id},
                                             {"product", notes.product_id},
                                             {"plans", std::to_string(notes.plans)}});
    }
    static auto run(const Analyzer& analyzer, const Context& ctx, Request request) {
        return promotion::generate_project_report(analyzer, ctx, std::move(request));
    }
    static std::string failed(const Notes& notes, const Error& error) {
        return text::filled(report_failed, {{"project", notes.project_id},
                                            {"product", notes.product_id},
                                            {"error", error.message}});
    }
    static std::string succeeded(const promotion::ProjectReport& report) {
        return text::filled(report_completed, {{"project", report.project_id},
                                               {"product", report.product_id},
                                               {"sections", std::to_string(promotion::section_count(report))},
                                               {"model", report.model}});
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
        return text::filled(plan_failed, {{"product", notes.product_name}, {"error", error.message}});
    }
    static std::string succeeded(const promotion::DirectPlanResult& plan) {
        return text::filled(plan_completed, {{"product", plan.project_name},
                                             {"chapters", std::to_string(promotion::chapter_count(plan))},
                                             {"source", plan.source}});
    }
};

}  // namespace

channel::Reply analyze_ai_promotion_product(const Wiring& wiring, channel::Call& call) {
    return serve<AnalyzeProduct>(wiring, call);
}

channel::Reply generate_ai_promotion_project_report(const Wiring& wiring, channel::Call& call) {
    return serve<GenerateProjectReport>(wiring, call);
}

channel::Reply generate_direct_product_plan(const Wiring& wiring, channel::Call& call) {
    return serve<GenerateDirectPlan>(wiring, call);
}

}  // namespace vornel::services
