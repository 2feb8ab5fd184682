// post() on Windows, over WinHTTP: part of every Windows installation, so nothing ships
// beside the worker, and it brings what Windows users expect of a program that goes
// online: the system's certificate store for TLS and the system's proxy settings.
//
// One session serves the whole process, keeping a connection handle per server
// (windows_session.h); each request runs asynchronously, waited for step by step until
// its deadline (windows_exchange.h, windows_request.h); a failed step says so in fixed
// English (windows_failure.h). Here the steps are put in order, and the reply's
// Keep-Alive hint sets how long its connection may sit idle.
#include "platform/win32.h"
#include <winhttp.h>  // after <windows.h>, which it builds on

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "transport/http.h"
#include "transport/idle_limit.h"
#include "transport/url.h"
#include "transport/windows_exchange.h"
#include "transport/windows_failure.h"
#include "transport/windows_request.h"
#include "transport/windows_session.h"

namespace vornel::transport {

using namespace winhttp;

namespace {

// How long the reply's connection may sit idle before it is retired (idle_limit.h).
Clock::duration idle_limit_after(HINTERNET request) {
    wchar_t text[128] = {};
    DWORD size = sizeof text - sizeof text[0];
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_CUSTOM, L"Keep-Alive", text, &size, WINHTTP_NO_HEADER_INDEX)) {
        return idle_limit(std::nullopt);
    }
    std::string value;  // header text is ASCII; anything else names no timeout
    for (const wchar_t c : std::wstring_view(text)) value.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return idle_limit(value);
}

}  // namespace

// WinHTTP is part of the system and mapped with the worker from its start; what is left
// for the first post (its session, its connection) stays with the post.
bool prepare(std::string_view) { return false; }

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
