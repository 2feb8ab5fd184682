#include "services/services.h"

namespace vornel::services {
namespace {

log::Logger* current = nullptr;

}  // namespace

log::Logger& workerLogger() { return current ? *current : log::standard_logger(); }

void SetLogger(log::Logger* logger) {
    if (logger != nullptr) current = logger;
}

std::string readProductID(const wire::Value& product) {
    if (!product.is_object()) return {};
    auto it = product.find("id");
    return it != product.end() && it->is_string() ? it->get<std::string>() : std::string();
}

channel::Reply invalidParams() {
    return channel::error_reply(channel::invalid_params_code, "invalid params");
}

}  // namespace vornel::services
