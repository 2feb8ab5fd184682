// The worker's methods in one table. A row names the method and says how it is served:
// the worker's own methods by their handler; a promotion method by its params record,
// its failure code, its deadline, its operation and its log lines, which `serve` puts
// together in the one shape they share. Accept the params, run the operation under the
// deadline with a fresh Analyzer read from the environment, log the outcome, and answer
// with the result or with the method's code and the operation's full error text.
#include "services/services.h"

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

using namespace std::chrono_literals;
using promotion::Analyzer;
using promotion::Context;

// A method's row: its name, and the handler it is served by once the wiring is known.
struct Method {
    std::string_view name;
    std::function<channel::Handler(const Wiring& wiring)> handler;
};

Method worker_method(std::string_view name, channel::Reply (*handler)(const Wiring&, channel::Call&)) {
    return {name, [handler](const Wiring& wiring) -> channel::Handler {
                return [wiring, handler](channel::Call& call) { return handler(wiring, call); };
            }};
}

// What a promotion method logs. Its notes are what the log lines need of the request,
// taken before the operation consumes it; `started` is empty when nothing is logged
// before the operation runs.
template <class L, class Request, class Reply>
concept MethodLog = requires(const Request& request, const typename L::Notes& notes, const Reply& reply,
                             const Error& error) {
    { L::notes(request) } -> std::same_as<typename L::Notes>;
    { L::started(notes) } -> std::same_as<std::string>;
    { L::failed(notes, error) } -> std::same_as<std::string>;
    { L::succeeded(reply) } -> std::same_as<std::string>;
};

// A promotion operation, taking its request by value or by reference, with its outcome.
template <class Param, class Reply>
using Operation = Result<Reply> (*)(const Analyzer&, const Context&, Param);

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
Context for_host(std::chrono::seconds deadline, const Wiring& wiring) {
    Context ctx = Context::with_timeout(deadline);
    ctx.watch = platform::Watch{platform::stdout_handle(), host_gone};
    ctx.post = wiring.post;
    ctx.environment = &wiring.environment;
    return ctx;
}

// Where the system will not tell that the host has stopped reading (a pipe handed over
// without the right to read its state), calls run to their deadlines instead; said
// once, at the first call that could have ended early: a local static's first use, as
// std::call_once would need libpthread on the oldest glibc the worker runs on, where it
// is not loaded at start.
void note_unwatched_output(log::Logger& logger) {
    [[maybe_unused]] static const bool noted = [&logger] {
        if (Status watchable = platform::check_watchable(platform::stdout_handle()); !watchable) {
            logger.print(log_tag, text::filled(output_unwatched, {{"why", watchable.error().message}}));
        }
        return true;
    }();
}

template <class Request, class Log, class Param, class Reply>
channel::Reply serve(const Wiring& wiring, std::int64_t failure_code, std::chrono::seconds deadline,
                     Operation<Param, Reply> operation, channel::Call& call) {
    log::Logger& logger = wiring.logger;
    Request request;
    if (!accept_params(call.params(), request)) return invalid_params();
    const typename Log::Notes notes = Log::notes(request);
    if (const std::string started = Log::started(notes); !started.empty()) {
        logger.print(log_tag, started);
    }
    // The settings are read once from the process's own environment, which cannot
    // change while the worker runs; from any other at every call.
    std::optional<Analyzer> read_now;
    const Analyzer* analyzer = platform::kept_reading<Analyzer>(wiring.environment, Analyzer::from_env);
    if (analyzer == nullptr) analyzer = &read_now.emplace(Analyzer::from_env(wiring.environment));
    if (analyzer->configured()) note_unwatched_output(logger);
    auto result = operation(*analyzer, for_host(deadline, wiring), std::move(request));
    if (!result) {
        logger.print(log_tag, Log::failed(notes, result.error()));
        return channel::Reply::error(failure_code, result.error().message);
    }
    logger.print(log_tag, Log::succeeded(*result));
    return call.answer(*result);
}

// A promotion method's row. The params record is named, and the operation must take it.
template <wire::Record Request, class Log, class Param, wire::Record Reply>
    requires std::same_as<std::remove_cvref_t<Param>, Request> && MethodLog<Log, Request, Reply>
Method promotion_method(std::string_view name, std::int64_t failure_code, std::chrono::seconds deadline,
                        Operation<Param, Reply> operation) {
    return {name, [failure_code, deadline, operation](const Wiring& wiring) -> channel::Handler {
                return [wiring, failure_code, deadline, operation](channel::Call& call) {
                    return serve<Request, Log>(wiring, failure_code, deadline, operation, call);
                };
            }};
}

struct NoNotes {};

struct AnalyzeLog {
    using Notes = NoNotes;
    static Notes notes(const promotion::AnalyzeRequest&) { return {}; }
    static std::string started(const Notes&) { return {}; }
    static std::string failed(const Notes&, const Error& error) {
        return text::filled(analyze_failed, {{"error", error.message}});
    }
    static std::string succeeded(const promotion::AnalyzeResult& result) {
        return text::filled(analyze_saved, {{"product", result.product_id}});
    }
};

struct ProjectReportLog {
    struct Notes {
        std::string project_id;
        std::string product_id;
        std::size_t plans = 0;
    };
    static Notes notes(const promotion::ProjectReportRequest& request) {
        return {request.project_id, promotion::read_string(request.product, "id"),
                request.plans ? request.plans->size() : 0};
    }
    // Logged before anything can fail, so every accepted request leaves a trace.
    static std::string started(const Notes& notes) {
        return text::filled(report_started, {{"project", notes.project_id},
                                             {"product", notes.product_id},
                                             {"plans", std::to_string(notes.plans)}});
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

struct DirectPlanLog {
    struct Notes {
        std::string product_name;  // as received, so a blank or padded one shows as it came
    };
    static Notes notes(const promotion::DirectPlanRequest& request) { return {request.product_name}; }
    static std::string started(const Notes&) { return {}; }
    static std::string failed(const Notes& notes, const Error& error) {
        return text::filled(plan_failed, {{"product", notes.product_name}, {"error", error.message}});
    }
    static std::string succeeded(const promotion::DirectPlanResult& plan) {
        return text::filled(plan_completed, {{"product", plan.project_name},
                                             {"chapters", std::to_string(promotion::chapter_count(plan))},
                                             {"source", plan.source}});
    }
};

// Every method the host can call.
std::span<const Method> methods() {
    static const Method table[] = {
        worker_method("Worker.Ping", ping),
        worker_method("Worker.WriteTestLog", write_test_log),
        promotion_method<promotion::AnalyzeRequest, AnalyzeLog>(
            "AiPromotion.AnalyzeProduct", -32020, 90s, promotion::analyze_product),
        promotion_method<promotion::ProjectReportRequest, ProjectReportLog>(
            "AiPromotion.GenerateProjectReport", -32021, 150s, promotion::generate_project_report),
        promotion_method<promotion::DirectPlanRequest, DirectPlanLog>(
            "AiPromotion.GenerateDirectProductPlan", -32022, 120s, promotion::generate_direct_plan),
    };
    return table;
}

}  // namespace

void register_methods(channel::Server& server, log::Logger& logger, const platform::Environment& environment,
                      promotion::Post post) {
    const Wiring wiring{logger, environment, std::move(post)};
    for (const Method& method : methods()) server.register_handler(std::string(method.name), method.handler(wiring));
}

channel::Reply invalid_params() {
    return channel::Reply::error(channel::invalid_params_code, "invalid params");
}

}  // namespace vornel::services
