// The promotion methods as the line server runs them, with the gateway answered in
// memory: each method's call is bounded by that method's own deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "channel/server.h"
#include "services/services.h"
#include "support/memory_streams.h"
#include "support/reply_texts.h"

namespace vornel::services {
namespace {

using namespace std::chrono_literals;

// A gateway that answers `body` after `held`: the call fails instead, as the transport
// fails it, when less than that is left before the call's deadline. Nothing waits.
promotion::Post held_back(std::chrono::seconds held, std::string body) {
    return [held, body](const transport::PostRequest& request) -> transport::PostResult {
        if (request.deadline - transport::Clock::now() < held) {
            return transport::PostFailure{transport::Stage::call, "the reply was held past the deadline"};
        }
        return transport::PostReply{200, body, false};
    };
}

// One line through a server whose methods post to `post`; the answer line.
std::string answer(const std::string& line, promotion::Post post) {
    std::string log_text;
    log::Logger logger(std::make_unique<testing::CapturedLog>(log_text), "");
    channel::Server server(logger);
    register_methods(server, logger, std::move(post));
    testing::MemorySource source(line + "\n");
    testing::MemorySink sink;
    EXPECT_TRUE(server.serve(source, sink).ok());
    return sink.out;
}

TEST(PromotionMethods, EachCallIsBoundByItsMethodsOwnDeadline) {
    ::setenv("ORVA_API_BASE_URL", "http://gateway.test", 1);
    ::setenv("ORVA_AUTH_TOKEN", "token", 1);
    struct Method {
        std::string name;
        std::string params;
        std::chrono::seconds deadline;
        std::int64_t code;
        std::string reply;
    };
    const Method methods[] = {
        {"AiPromotion.AnalyzeProduct", R"({"product":{"id":"p"}})", 90s, -32020,
         testing::tool_call_reply("save_result", "{}")},
        {"AiPromotion.GenerateProjectReport", R"({"product":{"id":"p"}})", 150s, -32021,
         testing::tool_call_reply("save_project_report",
                                  R"({"summary":"s","sections":[{"title":"t","summary":"s","bullets":["b"]}]})")},
        {"AiPromotion.GenerateDirectProductPlan", R"({"product_name":"保温杯"})", 120s, -32022,
         testing::content_reply(R"({"chapters":[{"title":"x"}]})")},
    };
    for (const Method& method : methods) {
        const std::string line =
            R"({"jsonrpc":"2.0","id":7,"method":")" + method.name + R"(","params":)" + method.params + "}";
        SCOPED_TRACE(method.name);
        const std::string in_time = answer(line, held_back(method.deadline - 1s, method.reply));
        EXPECT_EQ(in_time.rfind(R"({"jsonrpc":"2.0","id":7,"result":)", 0), 0u) << in_time;
        const std::string too_late = answer(line, held_back(method.deadline + 1s, method.reply));
        EXPECT_EQ(too_late, R"({"jsonrpc":"2.0","id":7,"error":{"code":)" + std::to_string(method.code) +
                                R"(,"message":"call openai gateway: the reply was held past the deadline"}})" + "\n");
    }
    ::unsetenv("ORVA_API_BASE_URL");
    ::unsetenv("ORVA_AUTH_TOKEN");
}

}  // namespace
}  // namespace vornel::services
