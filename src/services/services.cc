#include "services/services.h"

#include <string_view>

#include "services/handlers.h"

namespace vornel::services {
namespace {

struct Method {
    std::string_view name;
    channel::Reply (*handler)(const Wiring& wiring, channel::Call& call);
};

constexpr Method methods[] = {
    {"Worker.Ping", ping},
    {"Worker.WriteTestLog", write_test_log},
    {"AiPromotion.AnalyzeProduct", analyze_ai_promotion_product},
    {"AiPromotion.GenerateProjectReport", generate_ai_promotion_project_report},
    {"AiPromotion.GenerateDirectProductPlan", generate_direct_product_plan},
};

}  // namespace

void register_methods(channel::Server& server, log::Logger& logger, promotion::Post post) {
    for (const Method& method : methods) {
        server.register_handler(std::string(method.name),
                                [wiring = Wiring{logger, post}, handler = method.handler](channel::Call& call) {
                                    return handler(wiring, call);
                                });
    }
}

channel::Reply invalid_params() {
    return channel::Reply::error(channel::invalid_params_code, "invalid params");
}

}  // namespace vornel::services
