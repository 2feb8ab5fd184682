// What the method handlers share inside services: params accepted by one rule, one
// answer for params that do not fit, and what every handler is given; and the worker's
// own methods, which the table in services.cc serves beside the promotion methods.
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

// What every handler is given: where it logs, where it reads its settings, and how a
// promotion call reaches the gateway.
struct Wiring {
    log::Logger& logger;
    const platform::Environment& environment;
    promotion::Post post;
};

channel::Reply ping(const Wiring& wiring, channel::Call& call);
channel::Reply write_test_log(const Wiring& wiring, channel::Call& call);

}  // namespace vornel::services
