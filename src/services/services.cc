#include "services/services.h"

namespace vornel::services {
namespace {

log::Logger* current = nullptr;

}  // namespace

log::Logger& worker_logger() { return current ? *current : log::standard_logger(); }

void set_logger(log::Logger* logger) {
    if (logger != nullptr) current = logger;
}

channel::Reply invalid_params() {
    return channel::Reply::error(channel::invalid_params_code, "invalid params");
}

}  // namespace vornel::services
