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
#include <unordered_map>
#include <variant>

#include "base/result.h"
#include "channel/stream.h"
#include "log/logger.h"
#include "wire/mapper.h"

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

// What a handler answers: its result, already written as JSON text, or an error
// record; or, when the result could not be written, why not.
class Reply {
public:
    template <class T>
    static Reply result(const T& value) {
        std::string json;
        if (Status encoded = wire::encode(json, value); !encoded) return Reply(encoded.error());
        return Reply(Written{std::move(json)});
    }
    static Reply error(std::int64_t code, std::string message) {
        return Reply(RpcError{code, std::move(message)});
    }

    // Exactly one of these is set.
    const std::string* result_json() const { return get<Written>() ? &get<Written>()->json : nullptr; }
    const RpcError* error() const { return get<RpcError>(); }
    const Error* encoding_failure() const { return get<Error>(); }

private:
    struct Written {
        std::string json;
    };
    using State = std::variant<Written, RpcError, Error>;
    explicit Reply(State state) : state_(std::move(state)) {}
    template <class T>
    const T* get() const { return std::get_if<T>(&state_); }

    State state_;
};

// Params: nullptr when the request had none; otherwise its value, which the handler
// may move from (JSON null included).
using Handler = std::function<Reply(wire::Value* params)>;

class Server {
public:
    explicit Server(log::Logger& logger) : logger_(logger) {}

    // A second registration under the same name replaces the first.
    void register_handler(std::string method, Handler handler);

    // Serves until end of input (no error) or a read failure ("read stdin: ...").
    Status serve(ByteSource& reader, ByteSink& writer);

private:
    struct Response {
        std::int64_t id = 0;
        Reply reply;
    };

    Response handle_line(std::string_view line);
    void write_response(ByteSink& writer, const Response& response);

    std::unordered_map<std::string, Handler> handlers_;
    log::Logger& logger_;
    std::string out_;  // reused for every response line
};

}  // namespace vornel::channel
