// Which proxy a post goes through, from the environment variables that Unix programs
// share. Windows has no such convention for its HTTP stack: it uses the system's proxy
// settings, and none of this is read there.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "transport/url.h"

namespace vornel::transport {

// A proxy URL as configured, and the variable it was read from ("https_proxy",
// "ALL_PROXY", ...), which is all a message about it may name.
struct ProxySetting {
    std::string url;
    std::string variable;
};

struct ProxySettings {
    ProxySetting http;     // proxy for http:// targets
    ProxySetting https;    // proxy for https:// targets
    std::string no_proxy;  // hosts reached directly
};

// Each setting from its lower-case variable, else its upper-case one, else (for the two
// proxies) all_proxy / ALL_PROXY. HTTP_PROXY is not read when REQUEST_METHOD is set: a
// program run as CGI gets it from the client's "Proxy:" request header.
ProxySettings proxy_settings(const std::function<std::string(const char*)>& getenv);

// The setting that names the proxy for `target`'s scheme, whether or not it is used.
const ProxySetting& proxy_setting_for(const ProxySettings& settings, const Target& target);

// The proxy for a post to `target`: the URL handed to the HTTP library, scheme always
// written out, or empty text for a direct connection. `localhost` and loopback
// addresses are always reached directly, as no_proxy's hosts are. A proxy URL is checked
// here, before the library sees it, because the library quotes a URL it cannot parse
// whole in its messages, credentials included; a bad one fails at the call stage with a
// text naming only its variable.
Result<std::string, PostFailure> choose_proxy(const ProxySettings& settings, const Target& target);

// Whether a no_proxy list names the host: entries are separated by commas or blanks;
// "*" names every host; an entry may end in ":port" and then counts for that port only;
// an IP address names itself, "10.0.0.0/8" a block of addresses; a domain name
// ("example.com", ".example.com" or "*.example.com") names itself and every name below
// it, in any case.
bool bypasses_proxy(std::string_view no_proxy, std::string_view host, int port);

// The pieces of a proxy URL that no message may show: the URL as configured, its
// "user:password", and the user and the password on their own, each as written and
// percent-decoded. Empty pieces are left out.
std::vector<std::string> proxy_secrets(std::string_view proxy);

}  // namespace vornel::transport
