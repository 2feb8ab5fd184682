// The process's one WinHTTP session and the connection handle kept for each server, so
// sequential posts to a gateway share one TCP connection and TLS session; a session idle
// past the limit its last reply allowed is replaced, its connections with it. Windows only.
#pragma once

#include "platform/win32.h"
#include <winhttp.h>  // after <windows.h>, which it builds on

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "transport/http.h"
#include "transport/idle_limit.h"
#include "transport/url.h"

namespace vornel::transport::winhttp {

struct HandleCloser {
    void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;
using SharedHandle = std::shared_ptr<void>;

// Where the URL is posted to, as WinHttpConnect and WinHttpOpenRequest take it.
struct Endpoint {
    bool secure = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring object;  // path and query
};

// From the target that check_target has parsed: only what is left to judge can fail.
Result<Endpoint, PostFailure> endpoint_for(const Target& target);

// One session and the connection handles made in it. WinHTTP keeps a session's open
// connections in the session; closing it, once no request uses it any more, closes them.
struct Pool {
    Handle session;  // declared first: closed after the connections
    std::map<std::pair<std::wstring, INTERNET_PORT>, SharedHandle> connections;

    // The system's proxy settings, as the browser and the Settings app keep them,
    // automatic configuration scripts included (Windows 8.1 and later); earlier systems
    // have only WinHTTP's own setting. No user agent: none is sent.
    static Result<std::shared_ptr<Pool>, PostFailure> open();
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
    Result<Lease, PostFailure> lease(const Endpoint& endpoint);

    // A request has finished; its connection may sit idle this long.
    void release(Clock::duration limit);

private:
    static constexpr std::size_t connections_kept = 8;
    std::mutex mutex_;
    std::shared_ptr<Pool> pool_;
    Clock::time_point last_used_;
    Clock::duration limit_ = default_idle_limit;
};

// Never destroyed: its connections are meant to live as long as the process, and a
// request abandoned at its deadline may still be winding down inside WinHTTP at exit.
Client& client();

}  // namespace vornel::transport::winhttp
