// The JSON-RPC 2.0 line server: reads one request per line and writes exactly one
// response line for every line read, in order, before reading the next. It knows no
// methods: handlers are registered by name. No notifications, no batches; ids are
// non-zero signed 64-bit integers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "channel/stream.h"
#include "log/logger.h"
#include "wire/mapper.h"
#include "wire/reader.h"

namespace vornel::channel {

inline constexpr std::int64_t parse_error_code = -32700;
inline constexpr std::int64_t invalid_request_code = -32600;
inline constexpr std::int64_t method_not_found_code = -32601;
inline constexpr std::int64_t invalid_params_code = -32602;
inline constexpr std::int64_t internal_error_code = -32603;

// Sent when a response cannot be encoded: what the encoder would write for id 0 and
// the internal error.
inline constexpr std::string_view internal_error_response =
    R"({"jsonrpc":"2.0","id":0,"error":{"code":-32603,"message":"internal error"}})";

struct RpcError {
    std::int64_t code = 0;
    std::string message;
};

template <class M>
void describe(M& m, RpcError& e) {
    m("code", e.code);
    m("message", e.message);
}

// What a handler answers: its result, which it wrote into the response line (Call), or
// an error record; or, when the result could not be written, why not.
class Reply {
public:
    static Reply error(std::int64_t code, std::string message) {
        return Reply(RpcError{code, std::move(message)});
    }

    // Exactly one of these holds.
    bool written() const { return std::holds_alternative<Written>(state_); }
    const RpcError* error() const { return std::get_if<RpcError>(&state_); }
    const Error* encoding_failure() const { return std::get_if<Error>(&state_); }

private:
    friend class Call;
    struct Written {};
    using State = std::variant<Written, RpcError, Error>;
    explicit Reply(State state) : state_(std::move(state)) {}

    State state_;
};

// One request as its handler sees it: the params as read, absent when the request had
// none and valid until the handler returns; and the response line being built, which
// the result is written into, so that an answer is written once, into a buffer that
// serves every line.
class Call {
public:
    Call(const wire::Node& params, wire::Buffer& line) : params_(params), line_(line), result_at_(line.size()) {}

    const wire::Node& params() const { return params_; }

    // Writes `result` as the answer, in place of anything answered before.
    template <class T>
    Reply answer(const T& result) {
        line_.truncate(result_at_);
        if (Status encoded = wire::encode(line_, result); !encoded) return Reply(encoded.error());
        return Reply(Reply::Written{});
    }

private:
    wire::Node params_;
    wire::Buffer& line_;
    std::size_t result_at_;
};

using Handler = std::function<Reply(Call& call)>;

class Server {
public:
    explicit Server(log::Logger& logger) : logger_(logger) {}

    // A second registration under the same name replaces the first.
    void register_handler(std::string method, Handler handler);

    // Work to do while the host has nothing for the server: `step` is called after a
    // line has been answered, as long as nothing read is left over and the source has
    // nothing waiting, and once more at each such moment after, until it returns false.
    // A line that arrives meanwhile waits for the step under way, so a step is kept short.
    void when_idle(std::function<bool()> step) { idle_step_ = std::move(step); }

    // Serves until end of input (no error) or a read failure ("read stdin: ...").
    Status serve(ByteSource& reader, ByteSink& writer);

private:
    // Builds the response to `line` in `out_`.
    void answer(std::string_view line);
    void write_error(std::int64_t id, const RpcError& error);

    // The handler registered under `method`, or null.
    Handler* handler_of(std::string_view method);

    // By name, in the order registered: a handful, which a scan finds sooner than a hash.
    std::vector<std::pair<std::string, Handler>> handlers_;
    log::Logger& logger_;
    // The request lines': a handler's params are values of the line it read last, and
    // its buffers are kept from line to line.
    wire::Reader reader_;
    wire::Buffer out_;     // the response line, kept from line to line
    std::function<bool()> idle_step_;
};

}  // namespace vornel::channel
