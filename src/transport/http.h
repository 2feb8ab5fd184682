// The HTTP transport: post a body to a URL before a deadline and get the status and
// body back, or the stage that failed with its message. Everything about the HTTP
// library lives behind this seam. It does not follow redirects, retry, or log.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <optional>
#include <vector>

#include "base/result.h"
#include "platform/platform.h"

namespace vornel::transport {

using Clock = std::chrono::steady_clock;

struct Header {
    std::string name;
    std::string value;
};

struct PostRequest {
    std::string_view url;
    std::string_view url_source;  // the setting the URL comes from, named where the URL may not be
    std::vector<Header> headers;  // sent as given, each replacing the library's own
    std::string_view body;        // sent whole, with its length known in advance
    Clock::time_point deadline;   // bounds connecting, sending, waiting and reading
    std::size_t max_body = 0;     // the reply body is cut at this many bytes, no error
    std::optional<platform::Watch> watch;  // abandoned at the call stage once its reader has gone
    // Where the proxies and the trusted authorities are read, at the call.
    const platform::Environment* environment = &platform::process_environment();
};

struct PostReply {
    long status = 0;
    std::string body;
    bool cut = false;  // the body went on past max_body
};

inline constexpr std::string_view deadline_passed_message = "deadline passed before the request was sent";

// Where a call failed: building the request, sending it and waiting for the reply's
// head, or reading the reply's body.
enum class Stage { request, call, read };

struct PostFailure {
    Stage stage;
    std::string message;  // never holds a header value
};

using PostResult = Result<PostReply, PostFailure>;

// Posts one request through the process-wide client. Its open connections are kept
// and reused by later calls. The platform's HTTP stack is loaded on the first call.
// A request is sent at most once: a connection that closes after the request went out
// fails the call, also where the library would have sent it again. Proxies and trusted
// authorities are the platform's: on Windows the system's settings; elsewhere the
// request's environment (http_proxy, https_proxy, all_proxy, no_proxy in either case,
// and SSL_CERT_FILE / SSL_CERT_DIR, which add to the default authorities).
PostResult post(const PostRequest& request);

// Does the next step of what the first post to `url` would do before it connects, so
// that a worker can do it while it waits for its host: on Linux, loading and checking
// the HTTP module, then initialising libcurl, then, for an https URL, the TLS library's
// shared state (its providers and random generator, its TLS algorithms, its key
// decoders), and nothing for a URL a post would refuse; on Windows nothing. Each step
// is a millisecond or less. True while there are steps left; after false it does
// nothing. It connects nothing and reports nothing: a step that fails ends the
// preparation, and the first post then tries again and reports what it reports
// without it. Not safe to call from two threads at once.
bool prepare(std::string_view url);

}  // namespace vornel::transport
