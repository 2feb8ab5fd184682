/*
 * Reads a fixed list of environment variables in one call and builds the metadata from the
 * resulting views by position, with defaults standing in for the first four when empty.
 */
#include "appmeta/meta.h"

#include <array>

#include "platform/platform.h"

namespace vornel::appmeta {
namespace {

// In the order of Meta's fields.
constexpr std::array<std::string_view, 11> variables = {
    "ORVA_APP_ID",         "ORVA_APP_NAME",          "ORVA_APP_PRODUCT_NAME", "ORVA_APP_VERSION",
    "ORVA_APP_AUTHOR",     "ORVA_APP_SUPPORT_EMAIL", "ORVA_CONFIG_DIR_NAME",  "ORVA_DATA_DIR_NAME",
    "ORVA_CURRENT_USER_ID", "ORVA_DATA_DIR",         "ORVA_LOG_DIR",
};

// The value when it is not empty, else `fallback`.
std::string_view or_default(std::string_view value, std::string_view fallback) {
    return value.empty() ? fallback : value;
}

}  // namespace

Meta from_env(const platform::Environment& environment) {
    std::array<std::string_view, variables.size()> v;
    environment.get_views(variables, v);
    // The braces fill fields by position, so a new variable needs its index in its field's place.
    // Empty values from v[4] on pass through, and describe omits them.
    return Meta{
        or_default(v[0], default_id), or_default(v[1], default_name), or_default(v[2], default_product_name),
        or_default(v[3], default_version), v[4], v[5], v[6], v[7], v[8], v[9], v[10],
    };
}

}  // namespace vornel::appmeta
