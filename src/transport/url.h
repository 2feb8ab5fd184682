// The checks a post's URL and header fields pass before anything touches the network.
// They sort bad input into the two stages the host tells apart: a URL that does not
// parse at all, and one that parses but cannot be posted to. It does not resolve names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "transport/http.h"

namespace vornel::transport {

inline constexpr std::string_view no_host_message = "no Host in request URL";

struct Target {
    std::string url;       // what the HTTP library is given: the URL without its fragment
    std::string object;    // its path and query as sent ("/v1/chat/completions"), maybe empty
    std::string userinfo;  // the "user:password" part, to be kept out of every message
    bool secure = false;   // https
    std::string host;      // as written, without the brackets of an IPv6 literal
    int port = 0;          // as written, else the scheme's own
};

// The request's URL and header fields. Stage::request when the URL does not parse
// (control bytes, a colon in a first path segment with no scheme, a bad port, escape or
// host character, an open '['). Stage::call when it parses but cannot be posted to: a
// scheme other than http or https (a bare host name has none), no host, or a header
// field that cannot be sent as is. No message holds a header value or the URL's
// userinfo; a URL with an '@' outside its authority, where a password's unescaped '/',
// '?' or '#' has moved the end of the userinfo, fails whole, naming only url_source.
Result<Target, PostFailure> check_target(const PostRequest& request);

// "invalid port <what>", for a port that cannot be posted to.
std::string invalid_port(std::string_view what);

}  // namespace vornel::transport
