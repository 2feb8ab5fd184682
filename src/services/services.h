// The worker's method handlers and the conventions they share: params accepted by one
// rule, failures turned into error records with the method's code, and one logger.
// Handlers hold no state; the promotion handlers read the gateway settings per call.
#pragma once

#include <string>

#include "channel/server.h"
#include "log/logger.h"
#include "wire/mapper.h"

namespace vornel::services {

// The logger every handler writes to: the standard logger until SetLogger is called.
log::Logger& workerLogger();
// Replaces workerLogger; a null logger leaves it as it was. Call before serving.
void SetLogger(log::Logger* logger);

// The product's "id" when it is JSON text, else empty text.
std::string readProductID(const wire::Value& product);

// Params absent, null or an empty object leave the request zero-valued; otherwise
// they are decoded into it. False when they do not fit the record.
template <wire::Record T>
bool acceptParams(wire::Value* params, T& request) {
    return params == nullptr || wire::decode(*params, request).ok();
}

channel::Reply invalidParams();

channel::Reply Ping(wire::Value* params);
channel::Reply WriteTestLog(wire::Value* params);
channel::Reply AnalyzeAiPromotionProduct(wire::Value* params);
channel::Reply GenerateAiPromotionProjectReport(wire::Value* params);
channel::Reply GenerateDirectProductPlan(wire::Value* params);

}  // namespace vornel::services
