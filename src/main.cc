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
    auto logger = log::NewLogger();
    services::SetLogger(logger.get());

    channel::Server server(*logger);
    server.Register("Worker.Ping", services::Ping);
    server.Register("Worker.WriteTestLog", services::WriteTestLog);
    server.Register("AiPromotion.AnalyzeProduct", services::AnalyzeAiPromotionProduct);
    server.Register("AiPromotion.GenerateProjectReport", services::GenerateAiPromotionProjectReport);
    server.Register("AiPromotion.GenerateDirectProductPlan", services::GenerateDirectProductPlan);

    StdinSource input;
    StdoutSink output;
    if (Status served = server.Serve(input, output); !served) {
        logger->print("server stopped: " + served.error().message);
    }
    return 0;
}
