/*
 * Makes WinHTTP's asynchronous calls look like blocking steps that end by a deadline. open_request
 * ties a new Exchange to the request handle as its context; on_status fills it in as WinHTTP
 * reports, then sets its event; await sleeps on that event and reads the result afterwards. There
 * is one auto-reset event and one set of result fields, so an operation must be awaited before the
 * next one starts.
 */
#include "transport/windows_exchange.h"

#include <algorithm>
#include <chrono>
#include <climits>

#include "transport/windows_failure.h"

namespace vornel::transport::winhttp {
namespace {

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
    auto* exchange = reinterpret_cast<Exchange*>(context);
    if (exchange == nullptr) return;
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
            if (info != nullptr && length >= sizeof(DWORD)) {
                // Only the reasons are kept here: the REQUEST_ERROR that follows ends the wait, so
                // no event is set.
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
            // For a read, length is the number of bytes received, 0 at the end of the body; for a
            // write it is the size of the DWORD that info points to.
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
            // Drops the handle's own reference and may delete the exchange, so nothing may touch
            // it afterwards.
            exchange->release();
            break;
        default:
            break;
    }
}

// Without the HANDLES flag HANDLE_CLOSING would not be reported, and the exchange would leak.
constexpr DWORD callbacks = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                             WINHTTP_CALLBACK_FLAG_SECURE_FAILURE | WINHTTP_CALLBACK_FLAG_HANDLES;

enum class Wait { completed, deadline_passed, reader_gone };

// Waits for the operation just started to complete, the deadline to pass or the watched
// handle's reader to go, whichever comes first.
Wait wait_for(const Exchange& exchange, Clock::time_point deadline, const std::optional<platform::Watch>& watch) {
    constexpr int slice_ms = 100;
    for (;;) {
        if (watch && platform::pipe_state(watch->handle) == platform::PipeState::reader_gone) {
            return Wait::reader_gone;
        }
        const int left = remaining_ms(deadline);
        if (left == 0) return Wait::deadline_passed;
        // The watched reader is polled, so a wait with a watch is cut up: 250 ms left become waits
        // of about 100, 100 and 50 ms.
        const DWORD slice = static_cast<DWORD>(watch ? std::min(left, slice_ms) : left);
        if (::WaitForSingleObject(exchange.completed, slice) == WAIT_OBJECT_0) return Wait::completed;
    }
}

}  // namespace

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
        // Read before the cleanup, which may overwrite it.
        const DWORD error = ::GetLastError();
        ::WinHttpCloseHandle(request);  // no callback registered: nothing calls back
        // Deleted outright: release() would only lower the count from 2 to 1.
        delete exchange;
        return failure(Stage::call, "open request", error);
    }
    return RequestScope{request, exchange};
}

int remaining_ms(Clock::time_point deadline) {
    // Rounded up, so 0.3 ms counts as 1 and 0 means the deadline has been reached.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

bool bound_by_deadline(HINTERNET request, Clock::time_point deadline) {
    const int left = remaining_ms(deadline);
    // WinHTTP takes a timeout of 0 as no limit, so a passed deadline must not get through.
    return left > 0 && ::WinHttpSetTimeouts(request, left, left, left, left);
}

Step await(const Exchange& exchange, const PostRequest& request, Stage stage, std::string_view step) {
    switch (wait_for(exchange, request.deadline, request.watch)) {
    case Wait::reader_gone: return PostFailure{Stage::call, std::string(request.watch->gone)};
    // The operation may still be running here, so the exchange's result fields are not read.
    case Wait::deadline_passed: return failure(stage, step, ERROR_WINHTTP_TIMEOUT);
    case Wait::completed: break;
    }
    if (exchange.error != 0) return failure(stage, step, exchange.error, exchange.secure_flags);
    return std::monostate{};
}

}  // namespace vornel::transport::winhttp
