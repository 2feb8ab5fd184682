// Which proxy a post goes through, from the environment variables that Unix programs
// share. Windows has no such convention for its HTTP stack: it uses the system's proxy
// settings, and none of this is read there.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "transport/url.h"

namespace vornel::transport {

struct ProxySettings {
    std::string http;      // proxy for http:// targets
    std::string https;     // proxy for https:// targets
    std::string no_proxy;  // hosts reached directly
};

// Each setting from its lower-case variable, else its upper-case one, else (for the two
// proxies) all_proxy / ALL_PROXY. HTTP_PROXY is not read when REQUEST_METHOD is set: a
// program run as CGI gets it from the client's "Proxy:" request header.
ProxySettings proxy_settings(const std::function<std::string(const char*)>& getenv);

// The proxy URL for a post to `target`, or empty text for a direct connection.
std::string choose_proxy(const ProxySettings& settings, const Target& target);

// Whether a no_proxy list names the host: entries are separated by commas (white space
// around them ignored); "*" names every host; an entry may end in ":port" and then
// counts for that port only; an IP address names itself, "10.0.0.0/8" a block of
// addresses; a domain name ("example.com", ".example.com" or "*.example.com") names
// itself and every name below it, in any case.
bool bypasses_proxy(std::string_view no_proxy, std::string_view host, int port);

// The "user:password" of a proxy URL, to be kept out of every message; empty when none.
std::string proxy_userinfo(std::string_view proxy);

}  // namespace vornel::transport
