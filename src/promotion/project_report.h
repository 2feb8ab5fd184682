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
    wire::Value product;                           // free-form object or null
    std::optional<std::vector<wire::Value>> plans;  // free-form objects; nullopt when absent
    wire::Value analysis;                          // free-form object or null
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
};

template <class M>
void describe(M& m, ProjectReport& r) {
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

// The report for a request with a product: the model's when the Analyzer is configured,
// else the template's. Takes the request whole: its free-form records move into what
// is sent to the model.
Result<ProjectReport> generate_project_report(const Analyzer& analyzer, const Context& ctx,
                                              ProjectReportRequest request);

}  // namespace vornel::promotion
