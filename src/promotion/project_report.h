// The project report: a seven-module planning report for one promotion project,
// written by the model through the "save_project_report" tool, or built from fixed
// templates when no gateway is configured. The records are shared by both paths.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "promotion/chat.h"
#include "wire/mapper.h"

namespace vornel::promotion {

struct ProjectReportRequest {
    std::string ProjectID;
    std::string ProjectName;
    wire::Value Product;                           // free-form object or null
    std::optional<std::vector<wire::Value>> Plans;  // free-form objects; nullopt when absent
    wire::Value Analysis;                          // free-form object or null
    std::string Model;
};

template <class M>
void describe(M& m, ProjectReportRequest& r) {
    m("projectId", r.ProjectID);
    m("projectName", r.ProjectName);
    m("product", r.Product);
    m("plans", r.Plans);
    m.omit_empty("analysis", r.Analysis);
    m.omit_empty("model", r.Model);
}

struct ProjectReportSection {
    std::string Title;
    std::string Summary;
    std::optional<std::vector<std::string>> Bullets;
};

template <class M>
void describe(M& m, ProjectReportSection& s) {
    m("title", s.Title);
    m("summary", s.Summary);
    m("bullets", s.Bullets);
}

struct ProjectReport {
    std::string ProjectID;
    std::string ProjectName;
    std::string ProductID;
    std::string ProductName;
    std::string Summary;
    std::optional<std::vector<ProjectReportSection>> Sections;
    std::optional<std::vector<std::string>> Actions;
    std::optional<std::vector<std::string>> Keywords;
    std::string Model;
    std::string Content;
    std::string GeneratedAt;
};

template <class M>
void describe(M& m, ProjectReport& r) {
    m("projectId", r.ProjectID);
    m("projectName", r.ProjectName);
    m("productId", r.ProductID);
    m("productName", r.ProductName);
    m("summary", r.Summary);
    m("sections", r.Sections);
    m("actions", r.Actions);
    m("keywords", r.Keywords);
    m("model", r.Model);
    m.omit_empty("content", r.Content);
    m("generatedAt", r.GeneratedAt);
}

ProjectReport buildTemplateProjectReport(const ProjectReportRequest& request);
openAITool saveProjectReportTool();

struct ExtractedReport {
    ProjectReport Report;
    std::string Content;
};
Result<ExtractedReport> extractProjectReport(chatResponse* response);

}  // namespace vornel::promotion
