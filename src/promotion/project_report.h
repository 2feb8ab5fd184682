// The project report: a seven-module planning report for one promotion project,
// written by the model through the "save_project_report" tool, or built from fixed
// templates when no gateway is configured. The records are shared by both paths.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "promotion/agent.h"
#include "wire/mapper.h"

namespace vornel::promotion {

struct ProjectReportRequest {
    std::string project_id;
    std::string project_name;
    wire::FreeForm product;
    std::optional<std::vector<wire::FreeForm>> plans;  // nullopt when absent
    wire::FreeForm analysis;
    std::string model;
};

template <class M>
void describe(M& m, ProjectReportRequest& r) {
    m("projectId", r.project_id);
    m("projectName", r.project_name);
    m("product", r.product);
    m("plans", r.plans);
    m.omit_empty("analysis", r.analysis);
    m.omit_empty("model", r.model);
}

struct ProjectReportSection {
    std::string title;
    std::string summary;
    std::optional<std::vector<std::string>> bullets;
};

template <class M>
void describe(M& m, ProjectReportSection& s) {
    m("title", s.title);
    m("summary", s.summary);
    m("bullets", s.bullets);
}

struct ProjectReport {
    std::string project_id;
    std::string project_name;
    std::string product_id;
    std::string product_name;
    std::string summary;
    std::optional<std::vector<ProjectReportSection>> sections;
    std::optional<std::vector<std::string>> actions;
    std::optional<std::vector<std::string>> keywords;
    std::string model;
    std::string content;
    std::string generated_at;
    // The template's report: every member written once, with the request's values and
    // the time as its slots, and written in their place. Of the members only the
    // project's, the product's and the model are then set.
    wire::Filled written;
};

template <class M>
void describe(M& m, ProjectReport& r) {
    if (r.written.text != nullptr) return m.members(r.written);
    m("projectId", r.project_id);
    m("projectName", r.project_name);
    m("productId", r.product_id);
    m("productName", r.product_name);
    m("summary", r.summary);
    m("sections", r.sections);
    m("actions", r.actions);
    m("keywords", r.keywords);
    m("model", r.model);
    m.omit_empty("content", r.content);
    m("generatedAt", r.generated_at);
}

// The sections the report holds, whether they were written ahead or not.
std::size_t section_count(const ProjectReport& report);

// The report for a request with a product: the model's when the Analyzer is configured,
// else the template's. Takes the request whole: its project's names move into the
// report.
Result<ProjectReport> generate_project_report(const Analyzer& analyzer, const Context& ctx,
                                              ProjectReportRequest request);

}  // namespace vornel::promotion
