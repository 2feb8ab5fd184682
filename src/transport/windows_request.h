// The steps of one request, each waited for through its exchange: the options and the
// caller's headers, the head and the body sent, and the body read up to its limit.
// Windows only.
#pragma once

#include "platform/win32.h"
#include <winhttp.h>  // after <windows.h>, which it builds on

#include "transport/http.h"
#include "transport/windows_exchange.h"
#include "transport/windows_session.h"

namespace vornel::transport::winhttp {

// The options every request gets, and the caller's headers.
Step prepare(HINTERNET request, const Endpoint& endpoint, const PostRequest& post);

// The body goes out through WinHttpWriteData rather than with the request: WinHTTP
// resends by itself a request whose reused connection dies before the reply, but only one
// whose body it was handed whole; a written body it cannot send again, so a call the
// gateway may already be running fails instead of being run twice.
Step send(HINTERNET request, Exchange& exchange, const PostRequest& post);

// Never reads more than max_body and one byte: that byte only tells a body that goes on
// from one that ends at the limit; the rest stays unread, and closing the request drops
// its connection instead of draining it. A peer that closes before the announced length
// is a broken read, not the end of the body; some WinHTTP versions report it only as a
// read of nothing.
Step read_body(HINTERNET request, Exchange& exchange, const PostRequest& post, PostReply& reply);

}  // namespace vornel::transport::winhttp
