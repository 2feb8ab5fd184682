// One request's exchange with WinHTTP, which runs asynchronously so that the caller's
// deadline bounds the whole call (WinHTTP's own timeouts apply per stage, and some
// versions apply none to a TLS handshake): the request opened on a leased connection,
// what its callbacks report, and the wait for each completion, which ends at the deadline
// or once the watched handle's reader has gone. Windows only.
#pragma once

#include "platform/win32.h"
#include <winhttp.h>  // after <windows.h>, which it builds on

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "transport/http.h"
#include "transport/windows_session.h"

namespace vornel::transport::winhttp {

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

// Opens the request on the lease's connection, its exchange registered with the callbacks.
Result<RequestScope, PostFailure> open_request(const Lease& lease, const Endpoint& endpoint);

// Milliseconds left before the deadline, for WinHTTP's int timeouts; 0 when none is left.
int remaining_ms(Clock::time_point deadline);

// WinHTTP's own timeouts, each no longer than what is left of the deadline; the waits
// in wait_for are what bound the call as a whole.
bool bound_by_deadline(HINTERNET request, Clock::time_point deadline);

// A step of the request that either went through or failed as reported.
using Step = Result<std::monostate, PostFailure>;

// After starting an operation: waits for it and says how it ended, as the failure of
// `step` at `stage` when it did not go through.
Step await(const Exchange& exchange, const PostRequest& request, Stage stage, std::string_view step);

}  // namespace vornel::transport::winhttp
