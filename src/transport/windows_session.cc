#include "transport/windows_session.h"

#include <string_view>

#include "platform/utf16.h"
#include "transport/url_parts.h"
#include "transport/windows_failure.h"

namespace vornel::transport::winhttp {
namespace {

// Newer WinHTTP (Windows 11) may share a session's idle connections with the process's
// other sessions unless it is told not to; older systems keep them per session and refuse
// the option, which is then what they do anyway. Not in MinGW-w64's headers yet.
constexpr DWORD option_disable_global_pooling = 195;  // WINHTTP_OPTION_DISABLE_GLOBAL_POOLING

}  // namespace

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
    endpoint.host = platform::widen(name);
    endpoint.port = static_cast<INTERNET_PORT>(target.port);
    endpoint.object = platform::widen(target.object.starts_with('/') ? target.object : "/" + target.object);
    return endpoint;
}

Result<std::shared_ptr<Pool>, PostFailure> Pool::open() {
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

Result<Lease, PostFailure> Client::lease(const Endpoint& endpoint) {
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

void Client::release(Clock::duration limit) {
    std::lock_guard lock(mutex_);
    last_used_ = Clock::now();
    limit_ = limit;
}

Client& client() {
    static Client& shared = *new Client;
    return shared;
}

}  // namespace vornel::transport::winhttp
