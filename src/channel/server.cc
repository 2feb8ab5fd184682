#include "channel/server.h"

#include "channel/line_reader.h"

namespace vornel::channel {
namespace {

// The request's members, decoded by the reader's rules; false when the line is not a
// request at all. Params stay inside `root` and are handed over by pointer.
struct Request {
    std::string jsonrpc;
    std::int64_t id = 0;
    std::string method;
    wire::Value* params = nullptr;
};

bool decode_request(wire::Value& root, Request& request) {
    if (root.is_null()) return true;
    if (!root.is_object()) return false;
    auto text = [&](const char* name, std::string& field) {
        wire::Value* v = wire::find_member(root, name);
        if (v == nullptr || v->is_null()) return true;
        if (!v->is_string()) return false;
        field = std::move(v->get_ref<std::string&>());
        return true;
    };
    if (!text("jsonrpc", request.jsonrpc) || !text("method", request.method)) return false;
    if (wire::Value* id = wire::find_member(root, "id"); id != nullptr && !id->is_null()) {
        if (id->is_number_unsigned()) {
            if (id->get<std::uint64_t>() > INT64_MAX) return false;
        } else if (!id->is_number_integer()) {
            return false;
        }
        request.id = id->get<std::int64_t>();
    }
    request.params = wire::find_member(root, "params");
    return true;
}

}  // namespace

void Server::register_handler(std::string method, Handler handler) {
    handlers_[std::move(method)] = std::move(handler);
}

Server::Response Server::handle_line(std::string_view line) {
    auto root = wire::parse(line);
    Request request;
    if (!root || !decode_request(*root, request)) {
        return {0, Reply::error(parse_error_code, "parse error")};
    }
    if (request.jsonrpc != "2.0" || request.id == 0 || request.method.empty()) {
        return {request.id, Reply::error(invalid_request_code, "invalid request")};
    }
    auto handler = handlers_.find(request.method);
    if (handler == handlers_.end()) {
        return {request.id, Reply::error(method_not_found_code, "method not found")};
    }
    return Response{request.id, handler->second(request.params)};
}

void Server::write_response(ByteSink& writer, const Response& response) {
    const Reply& reply = response.reply;
    out_.clear();
    if (const Error* failure = reply.encoding_failure()) {
        logger_.print("marshal response failed: " + failure->message);
        out_ += internal_error_response;
    } else {
        out_ += R"({"jsonrpc":"2.0","id":)";
        wire::write_int(out_, response.id);
        if (const RpcError* error = reply.error()) {
            out_ += R"(,"error":)";
            (void)wire::encode(out_, *error);
        } else {
            out_ += R"(,"result":)";
            out_ += *reply.result_json();
        }
        out_ += '}';
    }
    out_ += '\n';
    if (Status written = writer.write(out_); !written) {
        logger_.print("write stdout failed: " + written.error().message);
    }
}

Status Server::serve(ByteSource& reader, ByteSink& writer) {
    LineReader lines(reader);
    for (;;) {
        auto line = lines.next();
        if (!line) return wrap("read stdin", line.error());
        if (!*line) return {};
        write_response(writer, handle_line(**line));
    }
}

}  // namespace vornel::channel
