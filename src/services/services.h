// The worker's method handlers and the conventions they share: params accepted by one
// rule, failures turned into error records with the method's code, and one logger.
// Handlers hold no state; the promotion handlers read the gateway settings per call.
#pragma once

#include <string>

#include "channel/server.h"
#include "log/logger.h"
#include "wire/mapper.h"

namespace vornel::services {

// The logger every handler writes to: the standard logger until set_logger is called.
log::Logger& worker_logger();
// Replaces worker_logger; a null logger leaves it as it was. Call before serving.
void set_logger(log::Logger* logger);

// Params absent, null or an empty object leave the request zero-valued; otherwise
// they are decoded into it. False when they do not fit the record.
template <wire::Record T>
bool accept_params(wire::Value* params, T& request) {
    return params == nullptr || wire::decode(*params, request).ok();
}

channel::Reply invalid_params();

// The five methods, as the host calls them.
channel::Reply ping(wire::Value* params);                                  // "Worker.Ping"
channel::Reply write_test_log(wire::Value* params);                        // "Worker.WriteTestLog"
channel::Reply analyze_ai_promotion_product(wire::Value* params);          // "AiPromotion.AnalyzeProduct"
channel::Reply generate_ai_promotion_project_report(wire::Value* params);  // "AiPromotion.GenerateProjectReport"
channel::Reply generate_direct_product_plan(wire::Value* params);          // "AiPromotion.GenerateDirectProductPlan"

}  // namespace vornel::services
