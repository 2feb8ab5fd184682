/*
 * Answers JSON-RPC requests one line at a time: the line is parsed and checked, its handler is
 * looked up by name, and the handler writes its result straight into the shared output buffer
 * behind a head already put there. An outcome other than a written result cuts that buffer back
 * before something else is put in. The serving loop adds the line feed, writes the buffer out, and
 * then runs idle work until input shows up.
 */
#include "channel/server.h"

#include "channel/line_reader.h"

namespace vornel::channel {
namespace {

// The request's members, read by the reader's rules, as views of the line read; the
// params are handed on as read.
struct Request {
    std::string_view jsonrpc;
    // Stays 0 when the request has no id, which the check in answer() then refuses.
    std::int64_t id = 0;
    std::string_view method;
    wire::Node params;
};

template <class M>
void describe(M& m, Request& r) {
    m("jsonrpc", r.jsonrpc);
    m("id", r.id);
    m("method", r.method);
    m("params", r.params);
}

constexpr std::string_view response_head = R"({"jsonrpc":"2.0","id":)";
constexpr std::string_view result_head = R"(,"result":)";

}  // namespace

void Server::register_handler(std::string method, Handler handler) {
    if (Handler* registered = handler_of(method)) {
        *registered = std::move(handler);
    } else {
        handlers_.push_back({std::move(method), std::move(handler)});
    }
}

// The pointer is into handlers_, so a registration that adds a name may invalidate it.
Handler* Server::handler_of(std::string_view method) {
    for (auto& [name, handler] : handlers_) {
        if (name == method) return &handler;
    }
    return nullptr;
}

void Server::write_error(std::int64_t id, const RpcError& error) {
    out_.put(response_head);
    wire::write_int(out_, id);
    out_.put(R"(,"error":)");
    (void)wire::encode(out_, error);
    out_.put('}');
}

void Server::answer(std::string_view line) {
    out_.clear();
    auto root = reader_.read(line);
    Request request;
    // A line that is not JSON, not an object or null, or whose members are not of their
    // types, is not a request at all.
    if (!root || !wire::decode(*root, request)) return write_error(0, {parse_error_code, "parse error"});
    if (request.jsonrpc != "2.0" || request.id == 0 || request.method.empty()) {
        return write_error(request.id, {invalid_request_code, "invalid request"});
    }
    Handler* handler = handler_of(request.method);
    if (handler == nullptr) return write_error(request.id, {method_not_found_code, "method not found"});

    out_.put(response_head);
    wire::write_int(out_, request.id);
    // Marks the end of the id, so that an error can replace the result head and whatever the
    // handler wrote after it, leaving {"jsonrpc":"2.0","id":7 in place for an id of 7.
    const std::size_t result_head_at = out_.size();
    out_.put(result_head);
    Call call(request.params, out_);
    const Reply reply = (*handler)(call);
    if (reply.written()) {
        out_.put('}');
    } else if (const RpcError* error = reply.error()) {
        out_.truncate(result_head_at);
        out_.put(R"(,"error":)");
        (void)wire::encode(out_, *error);
        out_.put('}');
    } else {
        logger_.print("marshal response failed: " + reply.encoding_failure()->message);
        // The buffer may hold half a result, so the whole line is replaced by the fixed one, which
        // needs no encoding.
        out_.clear();
        out_.put(internal_error_response);
    }
}

Status Server::serve(ByteSource& reader, ByteSink& writer) {
    LineReader lines(reader);
    for (;;) {
        auto line = lines.next();
        if (!line) return wrap("read stdin", line.error());
        // The outer value is present but holds no line: the input has ended.
        if (!*line) return {};
        answer(**line);
        out_.put('\n');
        // A failed write is logged and the loop goes on; only the reading side ends it.
        if (Status written = writer.write(out_.view()); !written) {
            logger_.print("write stdout failed: " + written.error().message);
        }
        while (idle_step_ && !lines.holds_bytes() && !reader.waiting()) {
            // Dropping the step ends this loop and keeps later lines from starting it again.
            if (!idle_step_()) idle_step_ = nullptr;
        }
    }
}

}  // namespace vornel::channel
