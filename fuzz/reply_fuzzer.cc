// The steps that read the model's replies on any bytes, taken three ways: as a whole
// gateway reply body, as the message content the direct plan is cut from, and as the
// arguments of each tool call. Whatever a step returns must be a result the host
// can be sent; the direct plan's must also be normalised.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "checks.h"
#include "promotion/direct_plan.h"
#include "promotion/gateway.h"
#include "promotion/product_analysis.h"
#include "promotion/project_report.h"

namespace {

using namespace vornel;
using namespace vornel::fuzz;
using namespace vornel::promotion;

template <class T>
void check_encodes(const T& record, std::string_view what) {
    std::string out;
    Status encoded = wire::encode(out, record);
    check(encoded.ok(), what, encoded.ok() ? "" : encoded.error().message);
    check_host_json(out, what);
}

bool trimmed(std::string_view s) { return text::trim(s) == s; }

void check_plan(const DirectPlanResult& plan) {
    check(!plan.chapters.empty(), "direct plan without chapters");
    check(plan.word_count_estimate >= 0, "negative word count");
    check(trimmed(plan.product_summary), "product summary not trimmed", plan.product_summary);
    for (std::size_t i = 0; i < plan.keywords.size(); ++i) {
        check(!plan.keywords[i].empty() && trimmed(plan.keywords[i]), "keyword empty or not trimmed",
              plan.keywords[i]);
        for (std::size_t j = 0; j < i; ++j) check(plan.keywords[i] != plan.keywords[j], "keyword repeated");
    }
    for (const DirectPlanChapter& chapter : plan.chapters) {
        check(chapter.number > 0, "chapter number not positive");
        check(!chapter.status.empty(), "chapter without status");
        check(trimmed(chapter.title), "chapter title not trimmed", chapter.title);
        if (!chapter.sections) continue;
        for (const DirectPlanSection& section : *chapter.sections) {
            check(!section.number.empty(), "section without number");
            check(trimmed(section.title), "section title not trimmed", section.title);
        }
    }
    check_encodes(plan, "direct plan does not encode");
}

void extract_all(const ChatResponse& response) {
    // Each step may move out of the reply, so each gets its own copy.
    ChatResponse analysis = response, report = response, plan = response;
    if (auto saved = take_tool_call(analysis, "save_result")) {
        check(saved->arguments.is_object() || saved->arguments.is_null(), "save_result arguments not an object");
        AnalyzeResult result;
        result.result = std::move(saved->arguments);
        result.content = std::move(saved->content);
        result.tool_call_id = std::move(saved->tool_call_id);
        check_encodes(result, "analysis does not encode");
    }
    if (auto called = take_tool_call(report, "save_project_report")) {
        if (auto read = read_project_report(std::move(*called))) {
            check(read->sections && !read->sections->empty(), "report without sections");
            check_encodes(*read, "project report does not encode");
        }
    }
    if (auto content = take_content(plan)) {
        if (auto read = read_direct_plan(*content)) check_plan(*read);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);

    if (auto body = decode_chat_response(input)) extract_all(*body);

    ChatMessage message{"assistant", std::string(input), {}};
    for (std::string_view tool : {"save_result", "save_project_report"}) {
        message.tool_calls.push_back({"call-1", "function", {std::string(tool), std::string(input)}});
    }
    ChatResponse reply;
    reply.choices.push_back({std::move(message), "stop"});
    extract_all(reply);
    return 0;
}
