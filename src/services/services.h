// The worker's methods, as the host calls them, registered on a line server: ping, the
// log test and the three promotion methods. The handlers keep no state but what they are
// given; ping reads the metadata and the promotion methods the gateway settings anew on
// every call.
#pragma once

#include "channel/server.h"
#include "log/logger.h"
#include "promotion/agent.h"

namespace vornel::services {

// Registers "Worker.Ping", "Worker.WriteTestLog", "AiPromotion.AnalyzeProduct",
// "AiPromotion.GenerateProjectReport" and "AiPromotion.GenerateDirectProductPlan".
// The handlers log to `logger` and read their settings from `environment`, which must
// both outlive the server. The promotion methods reach the gateway through `post`;
// tests answer from memory.
void register_methods(channel::Server& server, log::Logger& logger, const platform::Environment& environment,
                      promotion::Post post = transport::post);

}  // namespace vornel::services
