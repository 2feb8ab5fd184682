#include "transport/proxy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "base/text.h"
#include "transport/url_parts.h"

namespace vornel::transport {
namespace {

struct Address {
    int family = 0;  // AF_INET or AF_INET6
    std::array<unsigned char, 16> bytes{};
};

// An IPv4 address as the system's resolver reads a host, and so where libcurl connects:
// one to four parts between dots, each decimal, octal after a leading 0 or hexadecimal
// after 0x, the last filling the bytes left ("127.1", "2130706433", "0x7f.0.0.1" and
// "0177.0.0.1" are all 127.0.0.1). Nothing may follow, as getaddrinfo has it.
std::optional<Address> resolver_ipv4(std::string_view text) {
    std::array<std::uint32_t, 4> parts{};
    std::size_t count = 0;
    for (std::string_view rest = text;;) {
        if (count == parts.size() || rest.empty() || rest.front() < '0' || rest.front() > '9') return std::nullopt;
        std::uint32_t base = 10;
        if (rest.size() > 1 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
            base = 16;
            rest.remove_prefix(2);
            if (rest.empty() || text::hex_digit(rest.front()) < 0) return std::nullopt;
        } else if (rest.front() == '0') {
            base = 8;
        }
        std::uint64_t value = 0;
        for (; !rest.empty() && text::hex_digit(rest.front()) >= 0; rest.remove_prefix(1)) {
            const auto digit = static_cast<std::uint32_t>(text::hex_digit(rest.front()));
            if (digit >= base) return std::nullopt;
            value = value * base + digit;
            if (value > 0xffffffff) return std::nullopt;
        }
        parts[count++] = static_cast<std::uint32_t>(value);
        if (rest.empty()) break;
        if (rest.front() != '.') return std::nullopt;
        rest.remove_prefix(1);
    }
    // Each part but the last is one byte; the last fills the rest.
    static constexpr std::array<std::uint32_t, 4> last_max{0xffffffff, 0xffffff, 0xffff, 0xff};
    const std::uint32_t last = parts[count - 1];
    if (last > last_max[count - 1]) return std::nullopt;
    Address address;
    address.family = AF_INET;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (parts[i] > 0xff) return std::nullopt;
        address.bytes[i] = static_cast<unsigned char>(parts[i]);
    }
    for (std::size_t i = count - 1; i < 4; ++i) {
        address.bytes[i] = static_cast<unsigned char>(last >> (8 * (3 - i)));
    }
    return address;
}

// An address as written in no_proxy: dotted IPv4 in full, or IPv6; brackets and a zone
// are let through.
std::optional<Address> parse_address(std::string_view text) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
    }
    if (text.empty() || text.size() > 64) return std::nullopt;
    const std::string copy(text.substr(0, text.find('%')));  // a zone never matters here
    Address address;
    if (::inet_pton(AF_INET, copy.c_str(), address.bytes.data()) == 1) {
        address.family = AF_INET;
        return address;
    }
    if (::inet_pton(AF_INET6, copy.c_str(), address.bytes.data()) == 1) {
        address.family = AF_INET6;
        return address;
    }
    return std::nullopt;
}

// The address a post's host names, if it is one: IPv4 read as the resolver reads it.
std::optional<Address> host_address(std::string_view host) {
    if (auto address = resolver_ipv4(host)) return address;
    return parse_address(host);
}

bool in_block(const Address& host, const Address& block, int prefix_bits) {
    if (host.family != block.family) return false;
    const int size = host.family == AF_INET ? 32 : 128;
    if (prefix_bits < 0 || prefix_bits > size) return false;
    const int whole = prefix_bits / 8;
    if (std::memcmp(host.bytes.data(), block.bytes.data(), static_cast<std::size_t>(whole)) != 0) {
        return false;
    }
    const int rest = prefix_bits % 8;
    if (rest == 0) return true;
    const auto mask = static_cast<unsigned char>(0xff << (8 - rest));
    return (host.bytes[whole] & mask) == (block.bytes[whole] & mask);
}

// The platform HTTP clients' rule: the machine itself is never reached through a proxy,
// which could not reach it anyway. 127.0.0.0/8 and ::1, also written as an IPv4-mapped
// address.
bool is_loopback(std::string_view host) {
    std::string_view name = host;
    if (name.ends_with('.')) name.remove_suffix(1);
    if (text::equal_fold(name, "localhost")) return true;
    const auto address = host_address(host);
    if (!address) return false;
    if (address->family == AF_INET) return address->bytes[0] == 127;
    static constexpr std::array<unsigned char, 12> v4_mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(address->bytes.data(), v4_mapped.data(), v4_mapped.size()) == 0) {
        return address->bytes[12] == 127;
    }
    static constexpr std::array<unsigned char, 16> v6_loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return address->bytes == v6_loopback;
}

bool names_domain(std::string_view domain, std::string_view host) {
    if (domain.starts_with("*.")) domain.remove_prefix(2);
    while (domain.starts_with('.')) domain.remove_prefix(1);
    while (host.ends_with('.')) host.remove_suffix(1);  // "example.com." is the same name
    while (domain.ends_with('.')) domain.remove_suffix(1);
    if (domain.empty()) return false;
    if (text::equal_fold(domain, host)) return true;
    return host.size() > domain.size() && host[host.size() - domain.size() - 1] == '.' &&
           text::equal_fold(domain, host.substr(host.size() - domain.size()));
}

bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// One entry of the list, port split off when it has one.
bool entry_names(std::string_view entry, std::string_view host, int port) {
    if (entry == "*") return true;
    // "host:port" and "[v6]:port"; a bare IPv6 address has colons but no port.
    std::string_view name = entry;
    if (const std::size_t colon = entry.rfind(':'); colon != std::string_view::npos) {
        const std::string_view tail = entry.substr(colon + 1);
        const bool bracketed = entry.front() == '[' && colon > 0 && entry[colon - 1] == ']';
        const bool one_colon = entry.find(':') == colon;
        if ((bracketed || one_colon) && all_digits(tail) && tail.size() <= 5) {
            if (std::stoi(std::string(tail)) != port) return false;
            name = entry.substr(0, colon);
        }
    }
    if (name.empty()) return false;

    const auto host_is = host_address(host);
    if (const std::size_t slash = name.find('/'); slash != std::string_view::npos) {
        const auto block = parse_address(name.substr(0, slash));
        const std::string_view bits = name.substr(slash + 1);
        if (!block || !host_is || !all_digits(bits) || bits.size() > 3) return false;
        return in_block(*host_is, *block, std::stoi(std::string(bits)));
    }
    if (const auto address = parse_address(name)) {
        return host_is && host_is->family == address->family && host_is->bytes == address->bytes;
    }
    return !host_is && names_domain(name, host);
}

ProxySetting first_set(const std::function<std::string(const char*)>& getenv,
                       std::initializer_list<const char*> names) {
    for (const char* name : names) {
        std::string value(text::trim(getenv(name)));
        if (!value.empty()) return ProxySetting{std::move(value), name};
    }
    return {};
}

// --- the proxy URL ----------------------------------------------------------------------

// A raw '@', '/', '?', '#' or blank - common in generated passwords and DOMAIN/user
// names - must be escaped, or the URL does not say where the host begins: libcurl, handed
// the URL as it is, ends the credentials at the first '@'. Nor does any credential hold a
// control character, which the library would refuse.
bool valid_proxy_userinfo(std::string_view userinfo) {
    const auto decoded = percent_decoded(userinfo);
    return valid_userinfo(userinfo) && decoded &&
           std::none_of(decoded->begin(), decoded->end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// A host name, an IPv4 address or a bracketed IPv6 address, then an optional port.
bool valid_host_and_port(std::string_view authority) {
    const std::size_t host_end = authority.starts_with('[') ? authority.find(']') + 1 : authority.find(':');
    if (host_end == 0) return false;  // '[' never closed
    const std::string_view host = authority.substr(0, host_end);
    if (host_end < authority.size()) {
        const std::string_view port = authority.substr(host_end);
        if (!port.starts_with(':') || !all_digits(port.substr(1)) || port.size() > 6) return false;
        const int number = std::stoi(std::string(port.substr(1)));
        if (number < 1 || number > 65535) return false;
    }
    if (host.starts_with('[')) {
        const auto address = parse_address(host);
        return address && address->family == AF_INET6 && host.find('%') == std::string_view::npos;
    }
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) { return is_unreserved(c); });
}

struct ProxyUrl {
    std::string_view scheme;  // empty when none is written
    std::string_view userinfo;
    std::string_view authority;  // host and port
    bool has_userinfo = false;
};

// [scheme://][userinfo@]host[:port][/]: nothing else, since a path, query or fragment in
// a proxy URL is what an unescaped '/', '?' or '#' in a password turns into.
std::optional<ProxyUrl> split_proxy_url(std::string_view url) {
    ProxyUrl parts;
    if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos) {
        parts.scheme = url.substr(0, scheme);
        url.remove_prefix(scheme + 3);
    }
    if (url.ends_with('/')) url.remove_suffix(1);
    if (url.find_first_of("/?#") != std::string_view::npos) return std::nullopt;
    if (const std::size_t at = url.rfind('@'); at != std::string_view::npos) {
        parts.userinfo = url.substr(0, at);
        parts.has_userinfo = true;
        url.remove_prefix(at + 1);
    }
    parts.authority = url;
    return parts;
}

Result<std::string, PostFailure> checked_proxy_url(const ProxySetting& proxy) {
    const auto invalid = [&] {
        return PostFailure{Stage::call, not_a_valid_url("proxy", proxy.variable)};
    };
    const auto parts = split_proxy_url(proxy.url);
    if (!parts || (parts->has_userinfo && !valid_proxy_userinfo(parts->userinfo)) ||
        !valid_host_and_port(parts->authority)) {
        return invalid();
    }
    if (parts->scheme.empty()) return "http://" + proxy.url;  // what every Unix client assumes
    if (text::equal_fold(parts->scheme, "http") || text::equal_fold(parts->scheme, "https")) {
        return proxy.url;
    }
    return PostFailure{Stage::call, "the proxy in " + proxy.variable + " is not an http or https URL"};
}

}  // namespace

ProxySettings proxy_settings(const std::function<std::string(const char*)>& getenv) {
    const bool cgi = !getenv("REQUEST_METHOD").empty();
    ProxySettings settings;
    const ProxySetting all = first_set(getenv, {"all_proxy", "ALL_PROXY"});
    settings.http = cgi ? first_set(getenv, {"http_proxy"}) : first_set(getenv, {"http_proxy", "HTTP_PROXY"});
    if (settings.http.url.empty()) settings.http = all;
    settings.https = first_set(getenv, {"https_proxy", "HTTPS_PROXY"});
    if (settings.https.url.empty()) settings.https = all;
    settings.no_proxy = first_set(getenv, {"no_proxy", "NO_PROXY"}).url;
    return settings;
}

const ProxySetting& proxy_setting_for(const ProxySettings& settings, const Target& target) {
    return target.secure ? settings.https : settings.http;
}

Result<std::string, PostFailure> choose_proxy(const ProxySettings& settings, const Target& target) {
    const ProxySetting& proxy = proxy_setting_for(settings, target);
    if (proxy.url.empty() || is_loopback(target.host) ||
        bypasses_proxy(settings.no_proxy, target.host, target.port)) {
        return std::string();
    }
    return checked_proxy_url(proxy);
}

bool bypasses_proxy(std::string_view no_proxy, std::string_view host, int port) {
    constexpr std::string_view separators = ", \t\n\v\f\r";
    while (!no_proxy.empty()) {
        const std::size_t end = no_proxy.find_first_of(separators);
        const std::string_view entry = no_proxy.substr(0, end);
        if (!entry.empty() && entry_names(entry, host, port)) return true;
        if (end == std::string_view::npos) break;
        no_proxy.remove_prefix(end + 1);
    }
    return false;
}

std::vector<std::string> proxy_secrets(std::string_view proxy) {
    std::vector<std::string> secrets;
    add_secret(secrets, proxy);
    // Split as leniently as the library might read it: the authority up to the first
    // '/', '?' or '#', or the whole text when the credentials hold one of those.
    std::string_view rest = proxy;
    if (const std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
        add_userinfo_secrets(secrets, rest.substr(0, at));
    }
    return secrets;
}

}  // namespace vornel::transport
