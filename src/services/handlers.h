// What the method handlers share inside services, and the handlers register_methods
// puts on the server: params accepted by one rule, one answer for params that do not
// fit, and every handler given the logger.
#pragma once

#include "channel/server.h"
#include "log/logger.h"
#include "promotion/agent.h"
#include "wire/mapper.h"

namespace vornel::services {

// Params absent, null or an empty object leave the request zero-valued; otherwise
// they are decoded into it. False when they do not fit the record.
template <wire::Record T>
bool accept_params(const wire::Node& params, T& request) {
    return params.absent() || wire::decode(params, request).ok();
}

channel::Reply invalid_params();

// What every handler is given: where it logs, and how a promotion call reaches the
// gateway.
struct Wiring {
    log::Logger& logger;
    promotion::Post post;
};

channel::Reply ping(const Wiring& wiring, channel::Call& call);
channel::Reply write_test_log(const Wiring& wiring, channel::Call& call);
channel::Reply analyze_ai_promotion_product(const Wiring& wiring, channel::Call& call);
channel::Reply generate_ai_promotion_project_report(const Wiring& wiring, channel::Call& call);
channel::Reply generate_direct_product_plan(const Wiring& wiring, channel::Call& call);

}  // namespace vornel::services
