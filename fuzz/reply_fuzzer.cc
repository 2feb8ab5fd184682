// The operations on any bytes from the gateway, answered through an in-memory post:
// taken as a whole reply body, and as the content and the arguments of each tool call
// of a well-formed reply. Whatever an operation answers must be a result the host can
// be sent; the direct plan's must also be normalised.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "checks.h"
#include "promotion/chat.h"
#include "promotion/direct_plan.h"
#include "promotion/product_analysis.h"
#include "promotion/project_report.h"

namespace {

using namespace vornel;
using namespace vornel::fuzz;
using namespace vornel::promotion;

// Writes the record as the host would be sent it, then passes the text to check_host_json under
// the same label, so a record that cannot be written and one written as bad JSON are both reported
// as `what`.
template <class T>
void check_encodes(const T& record, std::string_view what) {
    std::string out;
    Status encoded = wire::encode(out, record);
    check(encoded.ok(), what, encoded.ok() ? "" : encoded.error().message);
    check_host_json(out, what);
}

// An empty string counts as trimmed, so callers that also need content test for it separately.
bool trimmed(std::string_view s) { return text::trim(s) == s; }

// Titles and the summary may be empty as long as they are trimmed; keywords, statuses and section
// numbers may not be empty.
void check_plan(const DirectPlanResult& plan) {
    check(!plan.chapters.empty(), "direct plan without chapters");
    check(plan.word_count_estimate >= 0, "negative word count");
    check(trimmed(plan.product_summary), "product summary not trimmed", plan.product_summary);
    for (std::size_t i = 0; i < plan.keywords.size(); ++i) {
        check(!plan.keywords[i].empty() && trimmed(plan.keywords[i]), "keyword empty or not trimmed",
              plan.keywords[i]);
        // Each keyword is compared with those before it, which covers every pair once. The
        // comparison is by exact bytes, so "Tea" and "tea" count as two keywords.
        for (std::size_t j = 0; j < i; ++j) check(plan.keywords[i] != plan.keywords[j], "keyword repeated");
    }
    for (const DirectPlanChapter& chapter : plan.chapters) {
        check(chapter.number > 0, "chapter number not positive");
        check(!chapter.status.empty(), "chapter without status");
        check(trimmed(chapter.title), "chapter title not trimmed", chapter.title);
        // An absent section list is accepted, and so is an empty one.
        if (!chapter.sections) continue;
        for (const DirectPlanSection& section : *chapter.sections) {
            check(!section.number.empty(), "section without number");
            check(trimmed(section.title), "section title not trimmed", section.title);
        }
    }
    check_encodes(plan, "direct plan does not encode");
}

// Every operation, with `body` as the gateway's successful reply.
void run_all(const std::string& body) {
    const Analyzer analyzer(Config{"http://gateway.test", "token", ""});
    Context ctx = Context::with_timeout(std::chrono::seconds(5));
    // The lambda holds `body` by reference, so the string must outlive `ctx`. Every request gets
    // the same bytes with status 200, however many an operation makes.
    ctx.post = [&body](const transport::PostRequest&) -> transport::PostResult {
        return transport::PostReply{200, body, false};
    };
    // Const, so assigning it to the first request copies it and leaves it whole for the second.
    const wire::FreeForm product = *wire::FreeForm::of(wire::Value{{"id", "p"}});

    AnalyzeRequest analysis;
    analysis.product = product;
    // A refusal is an acceptable outcome for arbitrary bytes, so only an answer is checked, here
    // and for the two operations below.
    if (auto result = analyze_product(analyzer, ctx, std::move(analysis))) {
        check(result->result.is_object() || result->result.is_null(), "save_result arguments not an object");
        check_encodes(*result, "analysis does not encode");
    }
    ProjectReportRequest report;
    report.product = product;
    if (auto read = generate_project_report(analyzer, ctx, std::move(report))) {
        check(read->sections && !read->sections->empty(), "report without sections");
        check_encodes(*read, "project report does not encode");
    }
    DirectPlanRequest plan;
    plan.product_name = "p";
    if (auto read = generate_direct_plan(analyzer, ctx, plan)) check_plan(*read);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    run_all(input);

    // The input is the message's content and, in the loop, the arguments of both tool calls. The
    // calls must be added before the message is moved into the reply.
    ChatMessage message{"assistant", input, {}};
    for (std::string_view tool : {"save_result", "save_project_report"}) {
        message.tool_calls.push_back({"call-1", "function", {std::string(tool), input}});
    }
    ChatResponse reply;
    reply.choices.push_back({std::move(message), "stop"});
    std::string body;
    if (wire::encode(body, reply).ok()) run_all(body);
    return 0;
}
