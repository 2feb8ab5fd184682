/*
 * Normalises the gateway settings once, at construction, so the accessors and model_for work on
 * trimmed values; unset variables pass through as empty text and raise no error here.
 */
#include "promotion/agent.h"

#include "base/text.h"

namespace vornel::promotion {
namespace {

constexpr std::string_view missing_product = "product is required";

}  // namespace

Analyzer::Analyzer(const Config& config) {
    std::string_view base = text::trim(config.base_url);
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    // A base of only slashes ends up empty, which makes configured() false.
    base_url_ = base;
    token_ = text::trim(config.token);
    model_ = text::trim(config.model);
    // Tested after trimming, so a blank model also gets the default and model_for never returns
    // empty text.
    if (model_.empty()) model_ = default_model;
}

Analyzer Analyzer::from_env(const platform::Environment& environment) {
    return Analyzer(Config{environment.get(base_url_variable), environment.get("ORVA_AUTH_TOKEN"),
                           environment.get("ORVA_AI_PROMOTION_MODEL")});
}

std::string Analyzer::model_for(std::string_view requested) const {
    const std::string_view model = text::trim(requested);
    return model.empty() ? model_ : std::string(model);
}

std::string read_string(const wire::FreeForm& record, std::string_view member) {
    return record.string_member(member).value_or(std::string());
}

Status require_product(const wire::FreeForm& product) {
    // An object without members fails with the same message as a non-object.
    if (!product.is_object() || product.empty()) return Error{std::string(missing_product)};
    return {};
}

}  // namespace vornel::promotion
