#include "transport/proxy.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <optional>

#include "base/text.h"

namespace vornel::transport {
namespace {

struct Address {
    int family = 0;  // AF_INET or AF_INET6
    std::array<unsigned char, 16> bytes{};
};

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

bool equal_ascii_fold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool names_domain(std::string_view domain, std::string_view host) {
    if (domain.starts_with("*.")) domain.remove_prefix(2);
    while (domain.starts_with('.')) domain.remove_prefix(1);
    while (host.ends_with('.')) host.remove_suffix(1);  // "example.com." is the same name
    while (domain.ends_with('.')) domain.remove_suffix(1);
    if (domain.empty()) return false;
    if (equal_ascii_fold(domain, host)) return true;
    return host.size() > domain.size() && host[host.size() - domain.size() - 1] == '.' &&
           equal_ascii_fold(domain, host.substr(host.size() - domain.size()));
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
        if ((bracketed || one_colon) && !tail.empty() &&
            tail.find_first_not_of("0123456789") == std::string_view::npos && tail.size() <= 5) {
            if (std::stoi(std::string(tail)) != port) return false;
            name = entry.substr(0, colon);
        }
    }
    if (name.empty()) return false;

    const auto host_address = parse_address(host);
    if (const std::size_t slash = name.find('/'); slash != std::string_view::npos) {
        const auto block = parse_address(name.substr(0, slash));
        const std::string_view bits = name.substr(slash + 1);
        if (!block || !host_address || bits.empty() || bits.size() > 3 ||
            bits.find_first_not_of("0123456789") != std::string_view::npos) {
            return false;
        }
        return in_block(*host_address, *block, std::stoi(std::string(bits)));
    }
    if (const auto address = parse_address(name)) {
        return host_address && host_address->family == address->family &&
               host_address->bytes == address->bytes;
    }
    return !host_address && names_domain(name, host);
}

std::string first_set(const std::function<std::string(const char*)>& getenv,
                      std::initializer_list<const char*> names) {
    for (const char* name : names) {
        std::string value(text::trim(getenv(name)));
        if (!value.empty()) return value;
    }
    return {};
}

}  // namespace

ProxySettings proxy_settings(const std::function<std::string(const char*)>& getenv) {
    const bool cgi = !getenv("REQUEST_METHOD").empty();
    ProxySettings settings;
    const std::string all = first_set(getenv, {"all_proxy", "ALL_PROXY"});
    settings.http = cgi ? first_set(getenv, {"http_proxy"}) : first_set(getenv, {"http_proxy", "HTTP_PROXY"});
    if (settings.http.empty()) settings.http = all;
    settings.https = first_set(getenv, {"https_proxy", "HTTPS_PROXY"});
    if (settings.https.empty()) settings.https = all;
    settings.no_proxy = first_set(getenv, {"no_proxy", "NO_PROXY"});
    return settings;
}

std::string choose_proxy(const ProxySettings& settings, const Target& target) {
    const std::string& proxy = target.secure ? settings.https : settings.http;
    if (proxy.empty() || bypasses_proxy(settings.no_proxy, target.host, target.port)) return {};
    return proxy;
}

bool bypasses_proxy(std::string_view no_proxy, std::string_view host, int port) {
    while (!no_proxy.empty()) {
        const std::size_t comma = no_proxy.find(',');
        const std::string_view entry = text::trim(no_proxy.substr(0, comma));
        if (!entry.empty() && entry_names(entry, host, port)) return true;
        if (comma == std::string_view::npos) break;
        no_proxy.remove_prefix(comma + 1);
    }
    return false;
}

std::string proxy_userinfo(std::string_view proxy) {
    if (const std::size_t scheme = proxy.find("://"); scheme != std::string_view::npos) {
        proxy.remove_prefix(scheme + 3);
    }
    const std::string_view authority = proxy.substr(0, proxy.find_first_of("/?#"));
    const std::size_t at = authority.rfind('@');
    return at == std::string_view::npos ? std::string() : std::string(authority.substr(0, at));
}

}  // namespace vornel::transport
