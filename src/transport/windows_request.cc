#include "transport/windows_request.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "transport/windows_failure.h"

namespace vornel::transport::winhttp {
namespace {

// Header lines go out byte for byte: each byte becomes the UTF-16 unit of the same
// value, which WinHTTP narrows back unchanged. (Read as UTF-8 instead, a value outside
// ASCII would reach the server in the ANSI code page of whatever machine sent it.)
std::wstring bytes_as_wide(std::string_view bytes) {
    std::wstring wide;
    wide.reserve(bytes.size());
    for (unsigned char c : bytes) wide += static_cast<wchar_t>(c);
    return wide;
}

// The body length the head announced; none for a chunked body or a head without it.
std::optional<std::uint64_t> announced_length(HINTERNET request) {
    wchar_t text[32] = {};
    DWORD size = sizeof text - sizeof text[0];
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                               text, &size, WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    std::uint64_t length = 0;
    const wchar_t* c = text;
    if (*c == L'\0') return std::nullopt;
    for (; *c != L'\0'; ++c) {
        if (*c < L'0' || *c > L'9' || length > (UINT64_MAX - 9) / 10) return std::nullopt;
        length = length * 10 + static_cast<std::uint64_t>(*c - L'0');
    }
    return length;
}

}  // namespace

Step prepare(HINTERNET request, const Endpoint& endpoint, const PostRequest& post) {
    // Redirects are the caller's to see, not to follow; cookies from one reply are not
    // sent back with the next; the user's Windows credentials go to no server that asks.
    DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
    ::WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    DWORD autologon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
    ::WinHttpSetOption(request, WINHTTP_OPTION_AUTOLOGON_POLICY, &autologon, sizeof autologon);
    for (const Header& header : post.headers) {
        const std::wstring line = bytes_as_wide(header.name) + L": " + bytes_as_wide(header.value);
        if (!::WinHttpAddRequestHeaders(request, line.c_str(), static_cast<DWORD>(line.size()),
                                        WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
            // The header's name only: its value may be the token.
            return failure(Stage::call, "add header " + header.name, ::GetLastError());
        }
    }
    // A server that asks for a client certificate without requiring one gets none, as
    // from any other client; WinHTTP would otherwise fail the call over it.
    if (endpoint.secure) {
        ::WinHttpSetOption(request, WINHTTP_OPTION_CLIENT_CERT_CONTEXT, WINHTTP_NO_CLIENT_CERT_CONTEXT, 0);
    }
    // WinHTTP's own timeouts too, so its stages give up no later than the deadline.
    if (!bound_by_deadline(request, post.deadline)) return failure(Stage::call, "send request", ERROR_WINHTTP_TIMEOUT);
    return std::monostate{};
}

Step send(HINTERNET request, Exchange& exchange, const PostRequest& post) {
    exchange.body.assign(post.body);
    const auto body_size = static_cast<DWORD>(exchange.body.size());
    if (!::WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, body_size, 0)) {
        return failure(Stage::call, "send request", ::GetLastError(), exchange.secure_flags);
    }
    if (Step sent = await(exchange, post, Stage::call, "send request"); !sent) return sent;
    for (DWORD sent = 0; sent < body_size;) {
        exchange.bytes_written = 0;
        if (!::WinHttpWriteData(request, exchange.body.data() + sent, body_size - sent, nullptr)) {
            return failure(Stage::call, "send request", ::GetLastError(), exchange.secure_flags);
        }
        if (Step written = await(exchange, post, Stage::call, "send request"); !written) return written;
        if (exchange.bytes_written == 0) {
            return PostFailure{Stage::call, "send request: the connection took no more of the body"};
        }
        sent += std::min(exchange.bytes_written, body_size - sent);
    }
    if (!::WinHttpReceiveResponse(request, nullptr)) {
        return failure(Stage::call, "receive reply", ::GetLastError(), exchange.secure_flags);
    }
    return await(exchange, post, Stage::call, "receive reply");
}

Step read_body(HINTERNET request, Exchange& exchange, const PostRequest& post, PostReply& reply) {
    const std::optional<std::uint64_t> announced = announced_length(request);
    const std::size_t wanted = post.max_body + 1;
    while (reply.body.size() < wanted) {
        const std::size_t want = std::min(exchange.buffer.size(), wanted - reply.body.size());
        exchange.bytes_read = 0;
        if (!::WinHttpReadData(request, exchange.buffer.data(), static_cast<DWORD>(want), nullptr)) {
            return failure(Stage::read, "read body", ::GetLastError());
        }
        if (Step read = await(exchange, post, Stage::read, "read body"); !read) return read;
        const DWORD got = std::min<DWORD>(exchange.bytes_read, static_cast<DWORD>(want));
        if (got == 0) {
            if (announced && reply.body.size() < *announced) {
                return PostFailure{Stage::read, "read body: the connection closed after " +
                                                    std::to_string(reply.body.size()) + " of " +
                                                    std::to_string(*announced) + " bytes"};
            }
            break;
        }
        reply.body.append(exchange.buffer.data(), got);
    }
    if (reply.body.size() > post.max_body) {
        reply.body.resize(post.max_body);
        reply.cut = true;
    }
    return std::monostate{};
}

}  // namespace vornel::transport::winhttp
