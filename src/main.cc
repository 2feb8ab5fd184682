// The worker's entry: wires the log, the handlers and the line server together and
// serves standard input to standard output until the host closes the input.
#include "channel/server.h"
#include "log/logger.h"
#include "platform/platform.h"
#include "services/services.h"

namespace {

using namespace vornel;

class StdinSource final : public channel::ByteSource {
public:
    Result<std::size_t> read(char* buffer, std::size_t size) override {
        return platform::read_stdin(buffer, size);
    }
};

class StdoutSink final : public channel::ByteSink {
public:
    Status write(std::string_view bytes) override { return platform::write_stdout(bytes); }
};

}  // namespace

int main() {
    platform::init_process();
    auto logger = log::new_logger();
    services::set_logger(logger.get());

    channel::Server server(*logger);
    server.register_handler("Worker.Ping", services::ping);
    server.register_handler("Worker.WriteTestLog", services::write_test_log);
    server.register_handler("AiPromotion.AnalyzeProduct", services::analyze_ai_promotion_product);
    server.register_handler("AiPromotion.GenerateProjectReport", services::generate_ai_promotion_project_report);
    server.register_handler("AiPromotion.GenerateDirectProductPlan", services::generate_direct_product_plan);

    StdinSource input;
    StdoutSink output;
    if (Status served = server.serve(input, output); !served) {
        logger->print("server stopped: " + served.error().message);
    }
    return 0;
}
