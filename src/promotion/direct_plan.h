// The direct plan: a six-chapter plan for a product's main image. The model answers
// with one JSON object that is cut out of its reply, decoded and normalised; without
// a gateway the plan comes from fixed templates. The records serve both paths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "promotion/chat.h"
#include "wire/mapper.h"

namespace vornel::promotion {

struct DirectPlanDataSource {
    std::int64_t AskEveryoneCount = 0;
    std::int64_t ReviewCount = 0;
    std::int64_t CompetitorCount = 0;
    std::int64_t MaterialCount = 0;
};

template <class M>
void describe(M& m, DirectPlanDataSource& d) {
    m("ask_everyone_count", d.AskEveryoneCount);
    m("review_count", d.ReviewCount);
    m("competitor_count", d.CompetitorCount);
    m("material_count", d.MaterialCount);
}

struct DirectPlanRequest {
    std::string ProductName;
    std::string CoreSellingPoints;
    std::vector<std::string> ProductImages;
    std::optional<DirectPlanDataSource> DataSource;
    std::string Model;
};

template <class M>
void describe(M& m, DirectPlanRequest& r) {
    m("product_name", r.ProductName);
    m.omit_empty("core_selling_points", r.CoreSellingPoints);
    m.omit_empty("product_images", r.ProductImages);
    m.omit_empty("data_source", r.DataSource);
    m.omit_empty("model", r.Model);
}

struct DirectPlanSection {
    std::string Number;
    std::string Title;
    std::string Content;
    std::vector<std::string> Bullets;
};

template <class M>
void describe(M& m, DirectPlanSection& s) {
    m("number", s.Number);
    m("title", s.Title);
    m.omit_empty("content", s.Content);
    m.omit_empty("bullets", s.Bullets);
}

struct DirectPlanChapter {
    std::int64_t Number = 0;
    std::string Title;
    std::string Status;
    std::string Summary;
    std::optional<std::vector<DirectPlanSection>> Sections;
};

template <class M>
void describe(M& m, DirectPlanChapter& c) {
    m("number", c.Number);
    m("title", c.Title);
    m("status", c.Status);
    m("summary", c.Summary);
    m("sections", c.Sections);
}

struct DirectPlanResult {
    std::string ProjectName;
    std::string Status;
    std::string Source;
    std::string ProductSummary;
    std::int64_t WordCountEstimate = 0;
    std::vector<DirectPlanChapter> Chapters;
    std::vector<std::string> Keywords;  // never null: the normalisation always sets a list
    std::vector<std::string> Warnings;
    std::optional<DirectPlanDataSource> DataSource;
};

template <class M>
void describe(M& m, DirectPlanResult& r) {
    m("project_name", r.ProjectName);
    m("status", r.Status);
    m("source", r.Source);
    m("product_summary", r.ProductSummary);
    m("word_count_estimate", r.WordCountEstimate);
    m("chapters", r.Chapters);
    m("keywords", r.Keywords);
    m.omit_empty("warnings", r.Warnings);
    m.omit_empty("data_source", r.DataSource);
}

// The fixed system message of the direct plan.
extern const std::string_view plannerSystemPrompt;

DirectPlanResult buildTemplateDirectPlan(const DirectPlanRequest& request,
                                         const std::string& productName);
std::vector<chatMessage> buildPlannerMessages(const DirectPlanRequest& request,
                                              const std::string& productName);
std::vector<std::string> splitSellingPointText(std::string_view text);
Result<DirectPlanResult> extractDirectPlan(chatResponse* response);
std::vector<std::string> dedupeStrings(const std::vector<std::string>& values);

}  // namespace vornel::promotion
