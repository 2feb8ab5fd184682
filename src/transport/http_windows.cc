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
#include <variant>

#include "base/text.h"
#include "platform/utf16.h"
#include "transport/http.h"
#include "transport/url.h"
#include "transport/url_parts.h"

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

// Where the URL is posted to, as WinHttpConnect and WinHttpOpenRequest take it.
struct Endpoint {
    bool secure = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring object;  // path and query
};

// From the target that check_target has parsed: only what is left to judge can fail.
Result<Endpoint, PostFailure> endpoint_for(const Target& target) {
    std::string_view host = target.host;
    if (host.find(':') != std::string_view::npos) {
        host = host.substr(0, host.find("%25"));  // WinHTTP takes no IPv6 zone; the system picks one
    }
    // A host may spell bytes outside ASCII as escapes, each complete; the name service
    // wants the bytes.
    const std::string name = percent_decoded(host).value_or(std::string(host));
    if (name.empty()) return PostFailure{Stage::call, std::string(no_host_message)};
    if (target.port < 1 || target.port > 65535) {
        return PostFailure{Stage::call, invalid_port(std::to_string(target.port))};
    }
    Endpoint endpoint;
    endpoint.secure = target.secure;
    endpoint.host = widen(name);
    endpoint.port = static_cast<INTERNET_PORT>(target.port);
    endpoint.object = widen(target.object.starts_with('/') ? target.object : "/" + target.object);
    return endpoint;
}

// Gateways close kept-alive connections that sit idle (a Node server after 5 s, load
// balancers after about a minute), and a request that picks one up as it closes fails for
// nothing: written after the head, its body cannot be sent again. So a pool idle this
// long is retired before its next request, a little before the shortest common server
// timeout, as Node's own client does; a server that announces a shorter one
// ("Keep-Alive: timeout=N") gets a second's margin below it.
constexpr Clock::duration idle_limit = std::chrono::seconds(4);
constexpr Clock::duration keep_alive_margin = std::chrono::seconds(1);

// Newer WinHTTP (Windows 11) may share a session's idle connections with the process's
// other sessions unless it is told not to; older systems keep them per session and refuse
// the option, which is then what they do anyway. Not in MinGW-w64's headers yet.
constexpr DWORD option_disable_global_pooling = 195;  // WINHTTP_OPTION_DISABLE_GLOBAL_POOLING

// One session and the connection handles made in it. WinHTTP keeps a session's open
// connections in the session; closing it, once no request uses it any more, closes them.
struct Pool {
    Handle session;  // declared first: closed after the connections
    std::map<std::pair<std::wstring, INTERNET_PORT>, SharedHandle> connections;

    // The system's proxy settings, as the browser and the Settings app keep them,
    // automatic configuration scripts included (Windows 8.1 and later); earlier systems
    // have only WinHTTP's own setting. No user agent: none is sent.
    static Result<std::shared_ptr<Pool>, PostFailure> open() {
        auto pool = std::make_shared<Pool>();
        pool->session.reset(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                          WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
        if (!pool->session) {
            pool->session.reset(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                              WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
        }
        if (!pool->session) return failure(Stage::call, "open WinHTTP session", ::GetLastError());
        DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        ::WinHttpSetOption(pool->session.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
        BOOL own_pool = TRUE;
        ::WinHttpSetOption(pool->session.get(), option_disable_global_pooling, &own_pool, sizeof own_pool);
        return pool;
    }
};

// What a request holds on to: its pool, and the connection handle for its server.
struct Lease {
    std::shared_ptr<Pool> pool;
    SharedHandle connection;
};

class Client {
public:
    // The connection handle for the endpoint's server, in a pool that has not sat idle
    // past its limit. A few gateways at most are ever asked.
    Result<Lease, PostFailure> lease(const Endpoint& endpoint) {
        std::lock_guard lock(mutex_);
        if (!pool_ || Clock::now() - last_used_ >= limit_) {
            auto fresh = Pool::open();
            if (!fresh) return std::move(fresh.error());
            pool_ = std::move(*fresh);
        }
        auto& connections = pool_->connections;
        const auto key = std::make_pair(endpoint.host, endpoint.port);
        if (auto found = connections.find(key); found != connections.end()) return Lease{pool_, found->second};
        HINTERNET handle = ::WinHttpConnect(pool_->session.get(), endpoint.host.c_str(), endpoint.port, 0);
        if (handle == nullptr) return failure(Stage::call, "connect", ::GetLastError());
        if (connections.size() >= connections_kept) connections.clear();
        SharedHandle shared(handle, HandleCloser{});
        connections.emplace(key, shared);
        return Lease{pool_, std::move(shared)};
    }

    // A request has finished; its connection may sit idle this long.
    void release(Clock::duration limit) {
        std::lock_guard lock(mutex_);
        last_used_ = Clock::now();
        limit_ = limit;
    }

private:
    static constexpr std::size_t connections_kept = 8;
    std::mutex mutex_;
    std::shared_ptr<Pool> pool_;
    Clock::time_point last_used_;
    Clock::duration limit_ = idle_limit;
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
// on; the pipe's own state says it, asked between slices of the wait.
enum class PipeState { open, reader_gone, unknown, not_allowed };

PipeState pipe_state(platform::NativeHandle pipe) {
    if (pipe == nullptr || pipe == INVALID_HANDLE_VALUE || ::GetFileType(pipe) != FILE_TYPE_PIPE) {
        return PipeState::unknown;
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
    constexpr LONG access_denied = static_cast<LONG>(0xC0000022);
    constexpr LONG pipe_broken = static_cast<LONG>(0xC000014B);
    constexpr LONG pipe_disconnected = static_cast<LONG>(0xC00000B0);
    constexpr LONG pipe_closing = static_cast<LONG>(0xC00000B1);
    if (query == nullptr) return PipeState::unknown;
    PipeLocalInformation information{};
    IoStatus io{};
    const LONG status = query(pipe, &io, &information, sizeof information, file_pipe_local_information);
    if (status == pipe_broken || status == pipe_disconnected || status == pipe_closing) return PipeState::reader_gone;
    if (status == access_denied) return PipeState::not_allowed;
    if (status < 0) return PipeState::unknown;
    return information.state == closing || information.state == disconnected ? PipeState::reader_gone
                                                                              : PipeState::open;
}

enum class Wait { completed, deadline_passed, reader_gone };

// Waits for the operation just started to complete, the deadline to pass or the watched
// handle's reader to go, whichever comes first.
Wait wait_for(const Exchange& exchange, Clock::time_point deadline, const std::optional<Watch>& watch) {
    constexpr int slice_ms = 100;
    for (;;) {
        if (watch && pipe_state(watch->handle) == PipeState::reader_gone) return Wait::reader_gone;
        const int left = remaining_ms(deadline);
        if (left == 0) return Wait::deadline_passed;
        const DWORD slice = static_cast<DWORD>(watch ? std::min(left, slice_ms) : left);
        if (::WaitForSingleObject(exchange.completed, slice) == WAIT_OBJECT_0) return Wait::completed;
    }
}

// A step of the request that either went through or failed as reported.
using Step = Result<std::monostate, PostFailure>;

// After starting an operation: waits for it and says how it ended, as the failure of
// `step` at `stage` when it did not go through.
Step await(const Exchange& exchange, const PostRequest& request, Stage stage, std::string_view step) {
    switch (wait_for(exchange, request.deadline, request.watch)) {
    case Wait::reader_gone: return PostFailure{Stage::call, std::string(request.watch->gone)};
    case Wait::deadline_passed: return failure(stage, step, ERROR_WINHTTP_TIMEOUT);
    case Wait::completed: break;
    }
    if (exchange.error != 0) return failure(stage, step, exchange.error, exchange.secure_flags);
    return std::monostate{};
}

// Owns the request until post() returns: closing it makes WinHTTP cancel whatever is
// still in flight and, once done with it, drop its reference to the exchange.
class RequestScope {
public:
    RequestScope(HINTERNET request, Exchange* exchange) : request_(request), exchange_(exchange) {}
    RequestScope(RequestScope&& other) noexcept
        : request_(std::exchange(other.request_, nullptr)), exchange_(std::exchange(other.exchange_, nullptr)) {}
    RequestScope& operator=(RequestScope&&) = delete;
    ~RequestScope() {
        if (request_ == nullptr) return;
        ::WinHttpCloseHandle(request_);
        exchange_->release();
    }

    HINTERNET request() const { return request_; }
    Exchange& exchange() const { return *exchange_; }

private:
    HINTERNET request_;
    Exchange* exchange_;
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


// How long the reply's connection may sit idle before it is retired.
Clock::duration idle_limit_after(HINTERNET request) {
    wchar_t text[128] = {};
    DWORD size = sizeof text - sizeof text[0];
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_CUSTOM, L"Keep-Alive", text, &size, WINHTTP_NO_HEADER_INDEX)) {
        return idle_limit;
    }
    // "timeout=5, max=100"
    for (std::wstring_view rest(text); !rest.empty();) {
        const std::size_t comma = rest.find(L',');
        std::wstring_view parameter = rest.substr(0, comma);
        while (parameter.starts_with(L' ') || parameter.starts_with(L'\t')) parameter.remove_prefix(1);
        if (parameter.size() > 8 && _wcsnicmp(parameter.data(), L"timeout=", 8) == 0) {
            long long seconds = 0;
            std::size_t digits = 0;
            for (wchar_t c : parameter.substr(8)) {
                if (c < L'0' || c > L'9' || digits++ == 9) break;
                seconds = seconds * 10 + (c - L'0');
            }
            if (digits > 0) {
                const Clock::duration announced = std::chrono::seconds(seconds) - keep_alive_margin;
                return std::clamp<Clock::duration>(announced, Clock::duration::zero(), idle_limit);
            }
        }
        if (comma == std::wstring_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return idle_limit;
}

// Opens the request on the lease's connection, its exchange registered with the callbacks.
Result<RequestScope, PostFailure> open_request(const Lease& lease, const Endpoint& endpoint) {
    // No accept types: WinHTTP then sends no Accept header at all.
    HINTERNET request = ::WinHttpOpenRequest(lease.connection.get(), L"POST", endpoint.object.c_str(), nullptr,
                                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                             endpoint.secure ? WINHTTP_FLAG_SECURE : 0);
    if (request == nullptr) return failure(Stage::call, "open request", ::GetLastError());
    auto* exchange = new Exchange;
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(exchange);
    if (exchange->completed == nullptr ||
        !::WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) ||
        ::WinHttpSetStatusCallback(request, on_status, callbacks, 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
        const DWORD error = ::GetLastError();
        ::WinHttpCloseHandle(request);  // no callback registered: nothing calls back
        delete exchange;
        return failure(Stage::call, "open request", error);
    }
    return RequestScope{request, exchange};
}

// The options every request gets, and the caller's headers.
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

// The body goes out through WinHttpWriteData rather than with the request: WinHTTP
// resends by itself a request whose reused connection dies before the reply, but only one
// whose body it was handed whole; a written body it cannot send again, so a call the
// gateway may already be running fails instead of being run twice.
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

// Never reads more than max_body and one byte: that byte only tells a body that goes on
// from one that ends at the limit; the rest stays unread, and closing the request drops
// its connection instead of draining it. A peer that closes before the announced length
// is a broken read, not the end of the body; some WinHTTP versions report it only as a
// read of nothing.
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

}  // namespace

Status check_watchable(platform::NativeHandle handle) {
    if (pipe_state(handle) != PipeState::not_allowed) return {};
    return Error{"the pipe's state may not be read (its handle lacks FILE_READ_ATTRIBUTES)"};
}

PostResult post(const PostRequest& request) {
    auto target = check_target(request);
    if (!target) return std::move(target.error());
    auto endpoint = endpoint_for(*target);
    if (!endpoint) return std::move(endpoint.error());
    if (request.body.size() > MAXDWORD) return PostFailure{Stage::call, "request body larger than 4 GiB"};

    auto lease = client().lease(*endpoint);
    if (!lease) return std::move(lease.error());
    if (remaining_ms(request.deadline) == 0) {
        return PostFailure{Stage::call, std::string(deadline_passed_message)};
    }
    auto opened = open_request(*lease, *endpoint);
    if (!opened) return std::move(opened.error());
    const HINTERNET handle = opened->request();
    Exchange& exchange = opened->exchange();

    if (Step prepared = prepare(handle, *endpoint, request); !prepared) return std::move(prepared.error());
    if (Step sent = send(handle, exchange, request); !sent) return std::move(sent.error());

    PostReply reply;
    DWORD status = 0;
    DWORD status_size = sizeof status;
    if (!::WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX)) {
        return failure(Stage::call, "read status", ::GetLastError());
    }
    reply.status = static_cast<long>(status);
    const Clock::duration limit = idle_limit_after(handle);
    if (limit == Clock::duration::zero()) {
        // Not worth keeping: closed once the body is read rather than pooled. (Set this
        // late, it holds in WinHTTP implementations that decide when the body ends.)
        DWORD keep_alive = WINHTTP_DISABLE_KEEP_ALIVE;
        ::WinHttpSetOption(handle, WINHTTP_OPTION_DISABLE_FEATURE, &keep_alive, sizeof keep_alive);
    }
    if (Step read = read_body(handle, exchange, request, reply); !read) return std::move(read.error());
    client().release(limit);
    return reply;
}

}  // namespace vornel::transport
