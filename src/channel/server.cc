#include "channel/server.h"

#include "channel/line_reader.h"

namespace vornel::channel {
namespace {

Response failure(std::int64_t id, std::int64_t code, const char* message) {
    return Response{id, error_reply(code, message)};
}

// The request's members, decoded by the reader's rules; false when the line is not a
// request at all. Params stay inside `root` and are handed over by pointer.
struct Request {
    std::string JSONRPC;
    std::int64_t ID = 0;
    std::string Method;
    wire::Value* Params = nullptr;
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
    if (!text("jsonrpc", request.JSONRPC) || !text("method", request.Method)) return false;
    if (wire::Value* id = wire::find_member(root, "id"); id != nullptr && !id->is_null()) {
        if (id->is_number_unsigned()) {
            if (id->get<std::uint64_t>() > INT64_MAX) return false;
        } else if (!id->is_number_integer()) {
            return false;
        }
        request.ID = id->get<std::int64_t>();
    }
    request.Params = wire::find_member(root, "params");
    return true;
}

}  // namespace

void Server::Register(std::string method, Handler handler) {
    handlers_[std::move(method)] = std::move(handler);
}

Response Server::handleLine(std::string_view line) {
    auto root = wire::parse(line);
    Request request;
    if (!root || !decode_request(*root, request)) {
        return failure(0, parse_error_code, "parse error");
    }
    if (request.JSONRPC != "2.0" || request.ID == 0 || request.Method.empty()) {
        return failure(request.ID, invalid_request_code, "invalid request");
    }
    auto handler = handlers_.find(request.Method);
    if (handler == handlers_.end()) {
        return failure(request.ID, method_not_found_code, "method not found");
    }
    return Response{request.ID, handler->second(request.Params)};
}

void Server::writeResponse(ByteSink& writer, const Response& response) {
    std::lock_guard lock(writeMu_);
    const Reply& reply = response.reply;
    out_.clear();
    if (!reply.error && !reply.encoding) {
        logger_.print("marshal response failed: " + reply.encoding.error().message);
        out_ += internal_error_response;
    } else {
        out_ += R"({"jsonrpc":"2.0","id":)";
        wire::write_int(out_, response.ID);
        if (reply.error) {
            out_ += R"(,"error":)";
            (void)wire::encode(out_, *reply.error);
        } else if (!reply.result.empty()) {
            out_ += R"(,"result":)";
            out_ += reply.result;
        }
        out_ += '}';
    }
    out_ += '\n';
    if (Status written = writer.write(out_); !written) {
        logger_.print("write stdout failed: " + written.error().message);
    }
}

Status Server::Serve(ByteSource& reader, ByteSink& writer) {
    LineReader lines(reader);
    for (;;) {
        auto line = lines.next();
        if (!line) return wrap("read stdin", line.error());
        if (!*line) return {};
        writeResponse(writer, handleLine(**line));
    }
}

}  // namespace vornel::channel
