// The line server with the worker's own handlers, on any bytes: every line gets
// exactly one response line, in one write, that is a JSON-RPC response in valid JSON
// and UTF-8. No gateway is configured, so nothing reaches the network.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "channel/line_reader.h"
#include "channel/server.h"
#include "checks.h"
#include "log/logger.h"
#include "services/services.h"
#include "support/map_environment.h"

namespace {

using namespace vornel;
using namespace vornel::fuzz;

class MemorySource final : public channel::ByteSource {
public:
    explicit MemorySource(std::string_view data) : data_(data) {}
    // Short reads, as a pipe gives them, so lines straddle reads.
    Result<std::size_t> read(char* buffer, std::size_t size) override {
        std::size_t n = std::min({size, std::size_t{509}, data_.size()});
        std::memcpy(buffer, data_.data(), n);
        data_.remove_prefix(n);
        return n;
    }

private:
    std::string_view data_;
};

class MemorySink final : public channel::ByteSink {
public:
    Status write(std::string_view bytes) override {
        writes.emplace_back(bytes);
        return {};
    }
    std::vector<std::string> writes;
};

class DiscardLog final : public log::Output {
public:
    Status write(std::string_view) override { return {}; }
};

// The lines the server must answer, counted independently of LineReader; false in
// `fits` when a line is longer than the reader allows, which stops the server there.
std::size_t count_lines(std::string_view in, bool& fits) {
    std::size_t lines = 0;
    fits = true;
    while (!in.empty()) {
        std::size_t end = in.find('\n');
        std::size_t length = end == in.npos ? in.size() : end;
        // The bound is on the bytes before the line feed, a carriage return among them.
        if (length > channel::LineReader::max_buffer - 1) {
            fits = false;
            return lines;
        }
        ++lines;
        if (end == in.npos) break;
        in.remove_prefix(end + 1);
    }
    return lines;
}

void check_response(std::string_view line) {
    check(!line.empty() && line.back() == '\n', "response does not end with a line feed", line);
    line.remove_suffix(1);
    check(line.find('\n') == line.npos, "response holds a line feed", line);
    check_host_json(line, "response is not valid JSON in UTF-8");
    auto response = nlohmann::json::parse(line);
    check(response.is_object() && response.value("jsonrpc", "") == "2.0", "response lacks jsonrpc 2.0", line);
    check(response.contains("id") && response["id"].is_number_integer(), "response id is not an integer", line);
    bool result = response.contains("result"), error = response.contains("error");
    check(result != error, "response must hold exactly one of result and error", line);
    if (error) {
        const auto& e = response["error"];
        check(e.is_object() && e.size() == 2 && e.contains("code") && e["code"].is_number_integer() &&
                  e.contains("message") && e["message"].is_string(),
              "error is not {code, message}", line);
    }
}

channel::Server* server = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Without a gateway the promotion methods answer from templates or fail at once.
    static const testing::MapEnvironment no_settings;
    static log::Logger logger(std::make_unique<DiscardLog>(), std::string(log::worker_prefix));
    static channel::Server s(logger);
    services::register_methods(s, logger, no_settings);
    server = &s;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    MemorySource source(input);
    MemorySink sink;
    Status served = server->serve(source, sink);

    bool fits;
    std::size_t lines = count_lines(input, fits);
    check(served.ok() == fits, "server ended other than at the end of input or an overlong line",
          served.ok() ? "" : served.error().message);
    check(sink.writes.size() == lines, "not one response per line",
          std::to_string(sink.writes.size()) + " responses to " + std::to_string(lines) + " lines");
    for (const std::string& response : sink.writes) check_response(response);
    return 0;
}
