// The direct plan: a six-chapter plan for a product's main image. The model answers
// with one JSON object that is cut out of its reply, decoded and normalised; without
// a gateway the plan comes from fixed templates. The records serve both paths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "promotion/agent.h"
#include "wire/mapper.h"

namespace vornel::promotion {

struct DirectPlanDataSource {
    std::int64_t ask_everyone_count = 0;
    std::int64_t review_count = 0;
    std::int64_t competitor_count = 0;
    std::int64_t material_count = 0;
};

template <class M>
void describe(M& m, DirectPlanDataSource& d) {
    m("ask_everyone_count", d.ask_everyone_count);
    m("review_count", d.review_count);
    m("competitor_count", d.competitor_count);
    m("material_count", d.material_count);
}

struct DirectPlanRequest {
    std::string product_name;
    std::string core_selling_points;
    std::vector<std::string> product_images;
    std::optional<DirectPlanDataSource> data_source;
    std::string model;
};

template <class M>
void describe(M& m, DirectPlanRequest& r) {
    m("product_name", r.product_name);
    m.omit_empty("core_selling_points", r.core_selling_points);
    m.omit_empty("product_images", r.product_images);
    m.omit_empty("data_source", r.data_source);
    m.omit_empty("model", r.model);
}

struct DirectPlanSection {
    std::string number;
    std::string title;
    std::string content;
    std::vector<std::string> bullets;
};

template <class M>
void describe(M& m, DirectPlanSection& s) {
    m("number", s.number);
    m("title", s.title);
    m.omit_empty("content", s.content);
    m.omit_empty("bullets", s.bullets);
}

struct DirectPlanChapter {
    std::int64_t number = 0;
    std::string title;
    std::string status;
    std::string summary;
    std::optional<std::vector<DirectPlanSection>> sections;
};

template <class M>
void describe(M& m, DirectPlanChapter& c) {
    m("number", c.number);
    m("title", c.title);
    m("status", c.status);
    m("summary", c.summary);
    m("sections", c.sections);
}

struct DirectPlanResult {
    std::string project_name;
    std::string status;
    std::string source;
    std::string product_summary;
    std::int64_t word_count_estimate = 0;
    std::vector<DirectPlanChapter> chapters;
    std::vector<std::string> keywords;  // never null: the normalisation always sets a list
    std::vector<std::string> warnings;
    std::optional<DirectPlanDataSource> data_source;
    // The template's plan: every member before data_source written once, with the
    // product name as its slot, and written in their place. Of those members only
    // project_name and source are then set.
    wire::Filled written;
};

template <class M>
void describe(M& m, DirectPlanResult& r) {
    if (r.written.text != nullptr) {
        m.members(r.written);
    } else {
        m("project_name", r.project_name);
        m("status", r.status);
        m("source", r.source);
        m("product_summary", r.product_summary);
        m("word_count_estimate", r.word_count_estimate);
        m("chapters", r.chapters);
        m("keywords", r.keywords);
        m.omit_empty("warnings", r.warnings);
    }
    m.omit_empty("data_source", r.data_source);
}

// The chapters the plan holds, whether they were written ahead or not.
std::size_t chapter_count(const DirectPlanResult& plan);

// The plan for a request with a product name: the model's when the Analyzer is
// configured, else the template's.
Result<DirectPlanResult> generate_direct_plan(const Analyzer& analyzer, const Context& ctx,
                                              const DirectPlanRequest& request);

}  // namespace vornel::promotion
