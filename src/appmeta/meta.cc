#include "appmeta/meta.h"

#include "platform/platform.h"

namespace vornel::appmeta {
namespace {

// The variable's value when it is not empty, else `fallback`.
std::string getenv_or(const char* key, const char* fallback) {
    std::string value = platform::getenv(key);
    return value.empty() ? std::string(fallback) : value;
}

}  // namespace

Meta from_env() {
    return Meta{
        getenv_or("ORVA_APP_ID", default_id),
        getenv_or("ORVA_APP_NAME", default_name),
        getenv_or("ORVA_APP_PRODUCT_NAME", default_product_name),
        getenv_or("ORVA_APP_VERSION", default_version),
        platform::getenv("ORVA_APP_AUTHOR"),
        platform::getenv("ORVA_APP_SUPPORT_EMAIL"),
        platform::getenv("ORVA_CONFIG_DIR_NAME"),
        platform::getenv("ORVA_DATA_DIR_NAME"),
        platform::getenv("ORVA_CURRENT_USER_ID"),
        platform::getenv("ORVA_DATA_DIR"),
        platform::getenv("ORVA_LOG_DIR"),
    };
}

}  // namespace vornel::appmeta
