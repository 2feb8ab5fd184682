// The worker's methods as the line server runs them, with the gateway answered in
// memory: each promotion call is bounded by its method's own deadline, and every
// setting is read from the environment the methods were given, at the call.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "channel/server.h"
#include "services/services.h"
#include "support/map_environment.h"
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

// A server with the worker's methods, reading its settings from `environment` and
// reaching the gateway through `post`.
class Session {
public:
    Session(const platform::Environment& environment, promotion::Post post)
        : logger_(std::make_unique<testing::CapturedLog>(log_), ""), server_(logger_) {
        register_methods(server_, logger_, environment, std::move(post));
    }

    // The answer line to one request line.
    std::string answer(const std::string& line) {
        testing::MemorySource source(line + "\n");
        testing::MemorySink sink;
        EXPECT_TRUE(server_.serve(source, sink).ok());
        return sink.out;
    }

private:
    std::string log_;
    log::Logger logger_;
    channel::Server server_;
};

const testing::MapEnvironment configured{{"ORVA_API_BASE_URL", "http://gateway.test"}, {"ORVA_AUTH_TOKEN", "token"}};

// One line through a server whose methods reach a configured gateway through `post`.
std::string answer(const std::string& line, promotion::Post post) {
    return Session(configured, std::move(post)).answer(line);
}

TEST(PromotionMethods, EachCallIsBoundByItsMethodsOwnDeadline) {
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
}

// The settings come from the environment the methods were given, read anew at every
// call: what changes there between two calls shows in the second.
TEST(Methods, ReadTheirSettingsFromTheGivenEnvironmentAtEachCall) {
    testing::MapEnvironment environment;
    Session session(environment, [&environment](const transport::PostRequest& request) -> transport::PostResult {
        EXPECT_EQ(request.url, "http://gateway.test/v1/chat/completions");
        EXPECT_EQ(request.environment, &environment);  // the transport's settings are read there too
        return transport::PostReply{200, testing::tool_call_reply("save_result", "{}"), false};
    });
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"Worker.Ping"})";
    const std::string analyze =
        R"({"jsonrpc":"2.0","id":2,"method":"AiPromotion.AnalyzeProduct","params":{"product":{"id":"p"}}})";

    EXPECT_NE(session.answer(ping).find(R"("version":"0.1.0","app")"), std::string::npos);
    EXPECT_EQ(session.answer(analyze),
              R"({"jsonrpc":"2.0","id":2,"error":{"code":-32020,"message":"ORVA_API_BASE_URL is required"}})"
              "\n");

    environment.set("ORVA_APP_VERSION", "2.3.4");
    environment.set("ORVA_API_BASE_URL", "http://gateway.test/");
    environment.set("ORVA_AUTH_TOKEN", "token");
    environment.set("ORVA_AI_PROMOTION_MODEL", "model-b");
    EXPECT_NE(session.answer(ping).find(R"("version":"2.3.4","app")"), std::string::npos);
    const std::string analyzed = session.answer(analyze);
    EXPECT_NE(analyzed.find(R"("model":"model-b")"), std::string::npos) << analyzed;
}

}  // namespace
}  // namespace vornel::services
