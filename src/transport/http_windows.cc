// post() on Windows, over WinHTTP: part of every Windows installation, so nothing ships
// beside the worker, and it brings what Windows users expect of a program that goes
// online: the system's certificate store for TLS and the system's proxy settings.
//
// One session serves the whole process; WinHTTP pools the open connections inside it,
// and the connection handle for each server is kept, so sequential posts to a gateway
// share one TCP connection and TLS session. The session is asynchronous so the caller's
// deadline bounds the whole call: WinHTTP's own timeouts apply per stage (and some
// versions apply none to a TLS handshake), so post() waits for each completion itself
// and abandons the request when the deadline comes.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/utf16.h"
#include "transport/http.h"
#include "transport/url.h"

namespace vornel::transport {
namespace {

using platform::widen;

struct HandleCloser {
    void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;
using SharedHandle = std::shared_ptr<void>;

// Header lines go out byte for byte: each byte becomes the UTF-16 unit of the same
// value, which WinHTTP narrows back unchanged. (Read as UTF-8 instead, a value outside
// ASCII would reach the server in the ANSI code page of whatever machine sent it.)
std::wstring bytes_as_wide(std::string_view bytes) {
    std::wstring wide;
    wide.reserve(bytes.size());
    for (unsigned char c : bytes) wide += static_cast<wchar_t>(c);
    return wide;
}

// Fixed English texts for the failures a gateway call meets, so a log read by support
// says the same on every machine whatever its language; the code makes it searchable.
std::string describe(DWORD code, DWORD secure_flags) {
    const char* text = nullptr;
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT: text = "timeout: the operation timed out"; break;
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: text = "the server name could not be resolved"; break;
        case ERROR_WINHTTP_CANNOT_CONNECT: text = "could not connect to the server"; break;
        case ERROR_WINHTTP_CONNECTION_ERROR: text = "the connection was reset or closed"; break;
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: text = "the server's reply is not valid HTTP"; break;
        case ERROR_WINHTTP_OPERATION_CANCELLED: text = "the operation was cancelled"; break;
        case ERROR_WINHTTP_INVALID_URL: text = "the URL is not valid"; break;
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: text = "unsupported protocol scheme"; break;
        case ERROR_WINHTTP_SECURE_FAILURE: text = "TLS failure"; break;
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: text = "TLS handshake failed"; break;
        case ERROR_WINHTTP_SECURE_INVALID_CA: text = "certificate signed by unknown authority"; break;
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: text = "certificate is not valid for this host"; break;
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: text = "certificate has expired or is not yet valid"; break;
        case ERROR_WINHTTP_SECURE_INVALID_CERT: text = "certificate is not valid"; break;
        case ERROR_WINHTTP_SECURE_CERT_REVOKED: text = "certificate has been revoked"; break;
        case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED: text = "the server asks for a client certificate"; break;
        case ERROR_WINHTTP_RESEND_REQUEST: text = "the request would have to be sent again"; break;
        case ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR:
        case ERROR_WINHTTP_AUTODETECTION_FAILED:
        case ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT:
        case ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT: text = "the proxy settings could not be applied"; break;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: text = "out of memory"; break;
        default: text = "request failed"; break;
    }
    std::string message = text;
    if (code == ERROR_WINHTTP_SECURE_FAILURE && secure_flags != 0) {
        static const std::pair<DWORD, const char*> reasons[] = {
            {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "certificate signed by unknown authority"},
            {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "certificate is not valid for this host"},
            {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "certificate has expired or is not yet valid"},
            {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "certificate has been revoked"},
            {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "certificate revocation could not be checked"},
            {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "certificate is not valid"},
            {WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE, "certificate is not meant for a server"},
            {WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "TLS handshake failed"},
        };
        for (const auto& [flag, reason] : reasons) {
            if (secure_flags & flag) message.append(": ").append(reason);
        }
    }
    message.append(" (WinHTTP error ").append(std::to_string(code)).append(")");
    return message;
}

PostFailure failure(Stage stage, std::string_view step, DWORD code, DWORD secure_flags = 0) {
    std::string message(step);
    message.append(": ").append(describe(code, secure_flags));
    return PostFailure{stage, std::move(message)};
}

// Where the URL is posted to, split the way WinHttpConnect and WinHttpOpenRequest take it.
struct Endpoint {
    bool secure = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring object;  // path and query
};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The URL has passed check_target, so it is "scheme://authority" and an optional path
// and query, its scheme http or https in any case, its host not empty and its port
// digits; only what is left to judge here can fail.
Result<Endpoint, PostFailure> split(std::string_view url) {
    Endpoint endpoint;
    const std::size_t colon = url.find(':');
    endpoint.secure = colon == 5;  // "https" is the only accepted scheme of five letters
    std::string_view rest = url.substr(colon + 3);
    const std::size_t path_at = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, path_at);
    std::string_view object = path_at == std::string_view::npos ? "" : rest.substr(path_at);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        // Userinfo is never sent: the caller's own Authorization header is what counts.
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    const std::size_t close = authority.rfind(']');
    const std::size_t port_colon = authority.rfind(':');
    if (port_colon != std::string_view::npos &&
        (close == std::string_view::npos || port_colon > close)) {
        host = authority.substr(0, port_colon);
        port = authority.substr(port_colon + 1);
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        if (const std::size_t zone = host.find("%25"); zone != std::string_view::npos) {
            host = host.substr(0, zone);  // WinHTTP takes no zone; the system picks one
        }
    }
    // A host may spell bytes outside ASCII as escapes; the name service wants them.
    std::string name;
    for (std::size_t i = 0; i < host.size(); ++i) {
        if (host[i] == '%' && i + 2 < host.size() && hex_value(host[i + 1]) >= 0 &&
            hex_value(host[i + 2]) >= 0) {
            name += static_cast<char>(hex_value(host[i + 1]) << 4 | hex_value(host[i + 2]));
            i += 2;
        } else {
            name += host[i];
        }
    }
    if (name.empty()) return PostFailure{Stage::call, "no Host in request URL"};
    endpoint.host = widen(name);

    if (port.empty()) {
        endpoint.port = endpoint.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
    } else {
        unsigned long value = 0;
        for (char c : port) {
            value = value * 10 + static_cast<unsigned long>(c - '0');
            if (value > 65535) break;
        }
        if (value == 0 || value > 65535) {
            return PostFailure{Stage::call, "invalid port " + std::string(port)};
        }
        endpoint.port = static_cast<INTERNET_PORT>(value);
    }
    std::string target = object.empty() || object.front() != '/' ? "/" : "";
    target.append(object);
    endpoint.object = widen(target);
    return endpoint;
}

class Client {
public:
    // The system's proxy settings, as the browser and the Settings app keep them,
    // automatic configuration scripts included (Windows 8.1 and later); earlier
    // systems have only WinHTTP's own setting. No user agent: none is sent.
    Client() {
        session_.reset(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                     WINHTTP_FLAG_ASYNC));
        if (!session_) {
            session_.reset(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                         WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                         WINHTTP_FLAG_ASYNC));
        }
        if (!session_) {
            open_error_ = ::GetLastError();
            return;
        }
        DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        ::WinHttpSetOption(session_.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    }

    HINTERNET session() const { return session_.get(); }
    DWORD open_error() const { return open_error_; }

    // The connection handle for one server, kept for the life of the process (a few
    // gateways at most are ever asked). A request holds its own reference, so a handle
    // dropped from a full table is closed only once no request uses it.
    SharedHandle connection(const Endpoint& endpoint, DWORD& error) {
        std::lock_guard lock(mu_);
        const auto key = std::make_pair(endpoint.host, endpoint.port);
        if (auto found = connections_.find(key); found != connections_.end()) return found->second;
        HINTERNET handle = ::WinHttpConnect(session_.get(), endpoint.host.c_str(), endpoint.port, 0);
        if (handle == nullptr) {
            error = ::GetLastError();
            return nullptr;
        }
        if (connections_.size() >= connections_kept) connections_.clear();
        SharedHandle shared(handle, HandleCloser{});
        connections_.emplace(key, shared);
        return shared;
    }

private:
    static constexpr std::size_t connections_kept = 8;
    Handle session_;
    DWORD open_error_ = 0;
    std::mutex mu_;
    std::map<std::pair<std::wstring, INTERNET_PORT>, SharedHandle> connections_;
};

// Never destroyed: its connections are meant to live as long as the process, and a
// request abandoned at its deadline may still be winding down inside WinHTTP at exit.
Client& client() {
    static Client& shared = *new Client;
    return shared;
}

// What one request shares with WinHTTP's callbacks. A request abandoned at its deadline
// may still call back after post() has returned, so the exchange is counted: post()
// holds one reference, the request handle the other until its HANDLE_CLOSING, which is
// the last callback a handle makes. The request body and the read buffer live here too,
// as WinHTTP may touch them until then.
struct Exchange {
    HANDLE completed = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);  // one per operation
    std::atomic<int> references{2};
    DWORD error = 0;         // of the last completed operation; 0 when it succeeded
    DWORD bytes_read = 0;    // by the last completed read
    DWORD bytes_written = 0; // by the last completed write
    DWORD secure_flags = 0;  // why a certificate was refused
    std::string body;
    std::string buffer = std::string(64 * 1024, '\0');

    ~Exchange() {
        if (completed != nullptr) ::CloseHandle(completed);
    }
    void release() {
        if (references.fetch_sub(1) == 1) delete this;
    }
};

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
    auto* exchange = reinterpret_cast<Exchange*>(context);
    if (exchange == nullptr) return;
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
            if (info != nullptr && length >= sizeof(DWORD)) {
                exchange->secure_flags |= *static_cast<const DWORD*>(info);
            }
            break;
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
            exchange->error = 0;
            ::SetEvent(exchange->completed);
            break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            exchange->error = 0;
            exchange->bytes_read = length;
            ::SetEvent(exchange->completed);
            break;
        case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE:
            exchange->error = 0;
            exchange->bytes_written =
                info != nullptr && length >= sizeof(DWORD) ? *static_cast<const DWORD*>(info) : 0;
            ::SetEvent(exchange->completed);
            break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
            exchange->error = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
            ::SetEvent(exchange->completed);
            break;
        case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
            exchange->release();
            break;
        default:
            break;
    }
}

constexpr DWORD callbacks = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                             WINHTTP_CALLBACK_FLAG_SECURE_FAILURE | WINHTTP_CALLBACK_FLAG_HANDLES;

// Milliseconds left before the deadline, for WinHTTP's int timeouts; 0 when none is left.
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// WinHTTP's own timeouts, each no longer than what is left of the deadline; the waits
// in wait_for are what bound the call as a whole.
bool bound_by_deadline(HINTERNET request, Clock::time_point deadline) {
    const int left = remaining_ms(deadline);
    return left > 0 && ::WinHttpSetTimeouts(request, left, left, left, left);
}

// Windows keeps no error condition on a pipe whose reader has gone, for a wait to wake
// on; the pipe's own state says it, asked between slices of the wait. A pipe opened
// without the right to read its attributes cannot be asked: the call then runs to its
// deadline.
bool host_gone(std::optional<platform::NativeHandle> output) {
    if (!output || *output == nullptr || *output == INVALID_HANDLE_VALUE ||
        ::GetFileType(*output) != FILE_TYPE_PIPE) {
        return false;
    }
    struct PipeLocalInformation {  // FILE_PIPE_LOCAL_INFORMATION
        ULONG type, configuration, maximum_instances, current_instances, inbound_quota,
            read_data_available, outbound_quota, write_quota_available, state, end;
    };
    struct IoStatus {  // IO_STATUS_BLOCK
        union {
            LONG status;
            void* pointer;
        };
        ULONG_PTR information;
    };
    using Query = LONG(NTAPI*)(HANDLE, IoStatus*, void*, ULONG, ULONG);
    static const auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
    constexpr ULONG file_pipe_local_information = 24;
    constexpr ULONG disconnected = 1, closing = 4;
    constexpr LONG pipe_broken = static_cast<LONG>(0xC000014B);
    constexpr LONG pipe_disconnected = static_cast<LONG>(0xC00000B0);
    constexpr LONG pipe_closing = static_cast<LONG>(0xC00000B1);
    if (query == nullptr) return false;
    PipeLocalInformation information{};
    IoStatus io{};
    const LONG status = query(*output, &io, &information, sizeof information, file_pipe_local_information);
    if (status == pipe_broken || status == pipe_disconnected || status == pipe_closing) return true;
    return status >= 0 && (information.state == closing || information.state == disconnected);
}

enum class Wait { completed, deadline_passed, host_gone };

// Waits for the operation just started to complete, the deadline to pass or the host
// to stop reading, whichever comes first.
Wait wait_for(const Exchange& exchange, Clock::time_point deadline,
              std::optional<platform::NativeHandle> host_output) {
    constexpr int slice_ms = 100;
    for (;;) {
        if (host_gone(host_output)) return Wait::host_gone;
        const int left = remaining_ms(deadline);
        if (left == 0) return Wait::deadline_passed;
        const DWORD slice = static_cast<DWORD>(host_output ? std::min(left, slice_ms) : left);
        if (::WaitForSingleObject(exchange.completed, slice) == WAIT_OBJECT_0) return Wait::completed;
    }
}

// The failure for a wait that did not see its operation complete.
PostFailure unfinished(Wait wait, Stage stage, std::string_view step) {
    if (wait == Wait::host_gone) return PostFailure{Stage::call, std::string(host_gone_message)};
    return failure(stage, step, ERROR_WINHTTP_TIMEOUT);
}

// Closes the request on every way out of post(); WinHTTP then cancels whatever is still
// in flight and, once done with it, drops its reference to the exchange.
struct RequestScope {
    HINTERNET request;
    Exchange* exchange;
    ~RequestScope() {
        ::WinHttpCloseHandle(request);
        exchange->release();
    }
};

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

PostResult post(const PostRequest& request) {
    auto checked = check_target(request.url, request.headers);
    if (!checked) return std::move(checked.error());
    auto split_url = split(checked->url);
    if (!split_url) return std::move(split_url.error());
    const Endpoint& endpoint = *split_url;
    if (request.body.size() > MAXDWORD) {
        return PostFailure{Stage::call, "request body larger than 4 GiB"};
    }

    Client& shared = client();
    if (shared.session() == nullptr) return failure(Stage::call, "open WinHTTP session", shared.open_error());
    if (remaining_ms(request.deadline) == 0) {
        return PostFailure{Stage::call, "deadline passed before the request was sent"};
    }

    DWORD error = 0;
    SharedHandle connection = shared.connection(endpoint, error);
    if (!connection) return failure(Stage::call, "connect", error);

    // No accept types: WinHTTP then sends no Accept header at all.
    HINTERNET req = ::WinHttpOpenRequest(connection.get(), L"POST", endpoint.object.c_str(), nullptr,
                                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                         endpoint.secure ? WINHTTP_FLAG_SECURE : 0);
    if (req == nullptr) return failure(Stage::call, "open request", ::GetLastError());
    auto* exchange = new Exchange;
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(exchange);
    if (exchange->completed == nullptr ||
        !::WinHttpSetOption(req, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) ||
        ::WinHttpSetStatusCallback(req, on_status, callbacks, 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
        const DWORD setup_error = ::GetLastError();
        ::WinHttpCloseHandle(req);  // no callback registered: nothing calls back
        delete exchange;
        return failure(Stage::call, "open request", setup_error);
    }
    const RequestScope scope{req, exchange};

    // Redirects are the caller's to see, not to follow; cookies from one reply are not
    // sent back with the next; the user's Windows credentials go to no server that asks.
    DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
    ::WinHttpSetOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    DWORD autologon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
    ::WinHttpSetOption(req, WINHTTP_OPTION_AUTOLOGON_POLICY, &autologon, sizeof autologon);

    for (const Header& header : request.headers) {
        const std::wstring line = bytes_as_wide(header.name) + L": " + bytes_as_wide(header.value);
        if (!::WinHttpAddRequestHeaders(req, line.c_str(), static_cast<DWORD>(line.size()),
                                        WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
            // The header's name only: its value may be the token.
            return failure(Stage::call, "add header " + header.name, ::GetLastError());
        }
    }

    // A server that asks for a client certificate without requiring one gets none, as
    // from any other client; WinHTTP would otherwise fail the call over it.
    if (endpoint.secure) {
        ::WinHttpSetOption(req, WINHTTP_OPTION_CLIENT_CERT_CONTEXT, WINHTTP_NO_CLIENT_CERT_CONTEXT, 0);
    }

    const auto host_output = request.host_output;
    // WinHTTP's own timeouts too, so its stages give up no later than the deadline.
    if (!bound_by_deadline(req, request.deadline)) return unfinished(Wait::deadline_passed, Stage::call, "send request");
    // The body goes out through WinHttpWriteData rather than with the request: WinHTTP
    // resends by itself a request whose reused connection dies before the reply, but only
    // one whose body it was handed whole; a written body it cannot send again, so a call
    // the gateway may already be running fails instead of being run twice.
    exchange->body.assign(request.body);
    const auto body_size = static_cast<DWORD>(exchange->body.size());
    if (!::WinHttpSendRequest(req, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                              body_size, 0)) {
        return failure(Stage::call, "send request", ::GetLastError(), exchange->secure_flags);
    }
    if (Wait wait = wait_for(*exchange, request.deadline, host_output); wait != Wait::completed) {
        return unfinished(wait, Stage::call, "send request");
    }
    if (exchange->error != 0) {
        return failure(Stage::call, "send request", exchange->error, exchange->secure_flags);
    }
    for (DWORD sent = 0; sent < body_size;) {
        exchange->bytes_written = 0;
        if (!::WinHttpWriteData(req, exchange->body.data() + sent, body_size - sent, nullptr)) {
            return failure(Stage::call, "send request", ::GetLastError(), exchange->secure_flags);
        }
        if (Wait wait = wait_for(*exchange, request.deadline, host_output); wait != Wait::completed) {
            return unfinished(wait, Stage::call, "send request");
        }
        if (exchange->error != 0) {
            return failure(Stage::call, "send request", exchange->error, exchange->secure_flags);
        }
        if (exchange->bytes_written == 0) {
            return PostFailure{Stage::call, "send request: the connection took no more of the body"};
        }
        sent += std::min(exchange->bytes_written, body_size - sent);
    }
    if (!::WinHttpReceiveResponse(req, nullptr)) {
        return failure(Stage::call, "receive reply", ::GetLastError(), exchange->secure_flags);
    }
    if (Wait wait = wait_for(*exchange, request.deadline, host_output); wait != Wait::completed) {
        return unfinished(wait, Stage::call, "receive reply");
    }
    if (exchange->error != 0) {
        return failure(Stage::call, "receive reply", exchange->error, exchange->secure_flags);
    }

    PostReply reply;
    DWORD status = 0;
    DWORD status_size = sizeof status;
    if (!::WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                               WINHTTP_NO_HEADER_INDEX)) {
        return failure(Stage::call, "read status", ::GetLastError());
    }
    reply.status = static_cast<long>(status);

    // Never read more than max_body and one byte: that byte only tells a body that goes
    // on from one that ends at the limit; the rest stays unread, and closing the request
    // drops its connection instead of draining it. A peer that closes before the
    // announced length is a broken read, not the end of the body; some WinHTTP versions
    // report it only as a read of nothing.
    const std::optional<std::uint64_t> announced = announced_length(req);
    const std::size_t wanted = request.max_body + 1;
    while (reply.body.size() < wanted) {
        const std::size_t want = std::min(exchange->buffer.size(), wanted - reply.body.size());
        exchange->bytes_read = 0;
        if (!::WinHttpReadData(req, exchange->buffer.data(), static_cast<DWORD>(want), nullptr)) {
            return failure(Stage::read, "read body", ::GetLastError());
        }
        if (Wait wait = wait_for(*exchange, request.deadline, host_output); wait != Wait::completed) {
            return unfinished(wait, Stage::read, "read body");
        }
        if (exchange->error != 0) return failure(Stage::read, "read body", exchange->error);
        const DWORD got = std::min<DWORD>(exchange->bytes_read, static_cast<DWORD>(want));
        if (got == 0) {
            if (announced && reply.body.size() < *announced) {
                return PostFailure{Stage::read, "read body: the connection closed after " +
                                                    std::to_string(reply.body.size()) + " of " +
                                                    std::to_string(*announced) + " bytes"};
            }
            break;
        }
        reply.body.append(exchange->buffer.data(), got);
    }
    if (reply.body.size() > request.max_body) {
        reply.body.resize(request.max_body);
        reply.cut = true;
    }
    return reply;
}

}  // namespace vornel::transport
