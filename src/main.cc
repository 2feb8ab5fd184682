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
    const platform::Environment& environment = platform::process_environment();
    log::Logger logger(log::output_from_env(environment), std::string(log::worker_prefix));
    channel::Server server(logger);
    services::register_methods(server, logger, environment);

    StdinSource input;
    StdoutSink output;
    if (Status served = server.serve(input, output); !served) {
        logger.print(wrap("server stopped", served.error()).message);
    }
    return 0;
}
