// The worker's entry: wires the log, the handlers and the line server together and
// serves standard input to standard output until the host closes the input.
#include <optional>
#include <string>

#include "channel/server.h"
#include "log/logger.h"
#include "platform/platform.h"
#include "promotion/agent.h"
#include "services/services.h"
#include "transport/http.h"

namespace {

using namespace vornel;

class StdinSource final : public channel::ByteSource {
public:
    Result<std::size_t> read(char* buffer, std::size_t size) override {
        return platform::read_stdin(buffer, size);
    }
    bool waiting() override { return platform::stdin_waiting(); }
};

class StdoutSink final : public channel::ByteSink {
public:
    Status write(std::string_view bytes) override { return platform::write_stdout(bytes); }
};

}  // namespace

int main() {
    platform::init_process();
    const platform::Environment& environment = platform::process_environment();
    log::Logger logger(log::output_from_env(environment), std::string(log::worker_prefix));
    channel::Server server(logger);
    services::register_methods(server, logger, environment);
    // While the host has nothing for it, a worker with a gateway gets its first call's
    // HTTP stack ready, a step at a time.
    server.when_idle([&environment, url = std::optional<std::string>()]() mutable {
        if (!url) {
            const promotion::Analyzer analyzer = promotion::Analyzer::from_env(environment);
            if (!analyzer.configured()) return false;
            url = analyzer.base_url();
        }
        return transport::prepare(*url);
    });

    StdinSource input;
    StdoutSink output;
    if (Status served = server.serve(input, output); !served) {
        logger.print(wrap("server stopped", served.error()).message);
    }
    return 0;
}
