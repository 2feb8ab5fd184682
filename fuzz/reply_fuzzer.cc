// The extractors of the model's replies on any bytes, taken three ways: as a whole
// gateway reply body, as the message content the direct plan is cut from, and as the
// arguments of each tool call. Whatever an extractor returns must be a result the host
// can be sent; the direct plan's must also be normalised.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "checks.h"
#include "promotion/analyzer.h"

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
    check(!plan.Chapters.empty(), "direct plan without chapters");
    check(plan.WordCountEstimate >= 0, "negative word count");
    check(trimmed(plan.ProductSummary), "product summary not trimmed", plan.ProductSummary);
    for (std::size_t i = 0; i < plan.Keywords.size(); ++i) {
        check(!plan.Keywords[i].empty() && trimmed(plan.Keywords[i]), "keyword empty or not trimmed",
              plan.Keywords[i]);
        for (std::size_t j = 0; j < i; ++j) check(plan.Keywords[i] != plan.Keywords[j], "keyword repeated");
    }
    for (const DirectPlanChapter& chapter : plan.Chapters) {
        check(chapter.Number > 0, "chapter number not positive");
        check(!chapter.Status.empty(), "chapter without status");
        check(trimmed(chapter.Title), "chapter title not trimmed", chapter.Title);
        if (!chapter.Sections) continue;
        for (const DirectPlanSection& section : *chapter.Sections) {
            check(!section.Number.empty(), "section without number");
            check(trimmed(section.Title), "section title not trimmed", section.Title);
        }
    }
    check_encodes(plan, "direct plan does not encode");
}

void extract_all(const chatResponse& response) {
    // Each extractor may move out of the reply, so each gets its own copy.
    chatResponse analysis = response, report = response, plan = response;
    if (auto saved = extractSaveResult(&analysis)) {
        check(saved->Arguments.is_object() || saved->Arguments.is_null(), "save_result arguments not an object");
        AnalyzeResult result;
        result.Result = std::move(saved->Arguments);
        result.Content = std::move(saved->Content);
        result.ToolCallID = std::move(saved->ToolCallID);
        check_encodes(result, "analysis does not encode");
    }
    if (auto extracted = extractProjectReport(&report)) {
        check(extracted->Report.Sections && !extracted->Report.Sections->empty(), "report without sections");
        check_encodes(extracted->Report, "project report does not encode");
    }
    if (auto extracted = extractDirectPlan(&plan)) check_plan(*extracted);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);

    if (auto body = decodeChatResponse(input)) extract_all(*body);

    chatMessage message{"assistant", std::string(input), {}};
    for (std::string_view tool : {"save_result", "save_project_report"}) {
        message.ToolCalls.push_back({"call-1", "function", {std::string(tool), std::string(input)}});
    }
    chatResponse reply;
    reply.Choices.push_back({std::move(message), "stop"});
    extract_all(reply);
    return 0;
}
