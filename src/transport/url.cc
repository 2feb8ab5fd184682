#include "transport/url.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "base/text.h"
#include "transport/url_parts.h"

// The host has always told its users apart a URL that cannot be parsed and one that
// parses but cannot be posted to, and the base URLs people configure have been judged by
// these rules for years. So the line is drawn exactly where the host expects it: lenient
// where it has been lenient (a query is taken as it stands, a rootless "http:x" parses),
// strict where it has been strict (a port must be digits, a host may not hold a space).

namespace vornel::transport {
namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }
bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Only short, non-secret pieces are ever quoted: a port, an escape from a path or host,
// a header name, a scheme.
std::string quote(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    out += '"';
    return out;
}

// ASCII bytes a host may hold as they are: letters, digits, the unreserved marks, the
// sub-delimiters, ':' for the port, brackets for IPv6, and '<', '>', '"', which have
// always been let through here. Bytes from 0x80 up are allowed too (names in UTF-8);
// the name lookup judges them later.
bool allowed_in_host(unsigned char c) {
    if (is_alpha(c) || is_digit(c)) return true;
    switch (c) {
        case '-': case '.': case '_': case '~':
        case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
        case ',': case ';': case '=': case ':': case '[': case ']': case '<': case '>':
        case '"':
            return true;
        default:
            return false;
    }
}

enum class Part { path, host, zone, fragment };

// Percent escapes must be complete in every part. In a host they may only stand for
// bytes from 0x80 up, or be "%25" (the percent that opens an IPv6 zone); in a zone they
// may not smuggle in a byte that could not be written there directly.
Status check_escapes(std::string_view s, Part part) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '%') {
            const auto byte = escape_at(s, i);
            const std::string_view escape = s.substr(i, 3);
            if (!byte) return Error{"invalid URL escape " + quote(escape)};
            if (part == Part::host && *byte < 0x80 && escape != "%25") {
                return Error{"invalid URL escape " + quote(escape)};
            }
            if (part == Part::zone && escape != "%25" && *byte != ' ' &&
                (*byte >= 0x80 || !allowed_in_host(*byte))) {
                return Error{"invalid URL escape " + quote(escape)};
            }
            i += 3;
            continue;
        }
        if ((part == Part::host || part == Part::zone) && c < 0x80 && !allowed_in_host(c)) {
            return Error{"invalid character " + quote(s.substr(i, 1)) + " in host name"};
        }
        ++i;
    }
    return {};
}

bool valid_optional_port(std::string_view colon_port) {
    if (colon_port.empty()) return true;
    if (colon_port.front() != ':') return false;
    for (unsigned char c : colon_port.substr(1)) {
        if (!is_digit(c)) return false;
    }
    return true;
}

Status check_host(std::string_view host) {
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.rfind(']');
        if (close == std::string_view::npos) return Error{"missing ']' in host"};
        const std::string_view colon_port = host.substr(close + 1);
        if (!valid_optional_port(colon_port)) {
            return Error{invalid_port(quote(colon_port) + " after host")};
        }
        const std::size_t zone = host.substr(0, close).find("%25");
        if (zone != std::string_view::npos) {
            if (Status checked = check_escapes(host.substr(0, zone), Part::host); !checked) return checked;
            if (Status checked = check_escapes(host.substr(zone, close - zone), Part::zone); !checked) return checked;
            return check_escapes(host.substr(close), Part::host);
        }
    } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        const std::string_view colon_port = host.substr(colon);
        if (!valid_optional_port(colon_port)) {
            return Error{invalid_port(quote(colon_port) + " after host")};
        }
    }
    return check_escapes(host, Part::host);
}

struct Parsed {
    std::string scheme;  // lower case; empty when the URL has none
    std::string_view userinfo;
    std::string_view host;
    std::string_view path;  // empty for a rootless "scheme:opaque" URL
};

PostFailure unparsable(std::string message) {
    return PostFailure{Stage::request, "parse URL: " + std::move(message)};
}

// A scheme is a letter followed by letters, digits, '+', '-' or '.', ended by ':'.
// Anything else before the first ':' means the URL has no scheme at all.
Result<std::size_t, PostFailure> scheme_length(std::string_view url) {
    for (std::size_t i = 0; i < url.size(); ++i) {
        const auto c = static_cast<unsigned char>(url[i]);
        if (is_alpha(c)) continue;
        if (is_digit(c) || c == '+' || c == '-' || c == '.') {
            if (i == 0) return std::size_t{0};
            continue;
        }
        if (c == ':') {
            if (i == 0) return unparsable("missing protocol scheme");
            return i;
        }
        return std::size_t{0};
    }
    return std::size_t{0};
}

// The userinfo ends at the last '@' of the authority, and the authority at the first
// '/', '?' or '#'. An '@' anywhere else is most likely a password's: one with an unescaped
// '/', '?' or '#', whose head would be read as a host and port and quoted back in the
// message, or a URL with no "//" whose user would read as its scheme.
bool at_outside(std::string_view url, std::string_view fragment, std::string_view authority) {
    const auto ats = [](std::string_view s) { return std::count(s.begin(), s.end(), '@'); };
    return ats(url) + ats(fragment) != ats(authority);
}

Result<Parsed, PostFailure> parse(std::string_view url, std::string_view fragment, std::string_view source) {
    for (unsigned char c : url) {
        if (is_control(c)) return unparsable("invalid control character in URL");
    }
    Parsed parsed;
    auto length = scheme_length(url);
    if (!length) return std::move(length.error());
    std::string_view rest = url;
    if (const std::size_t n = *length; n > 0) {
        for (unsigned char c : url.substr(0, n)) {
            parsed.scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        }
        rest = url.substr(n + 1);
    }
    // The query is sent as it stands; nothing in it is checked.
    rest = rest.substr(0, rest.find('?'));
    const bool has_authority = (!parsed.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//");
    std::string_view authority;
    if (has_authority) {
        authority = rest.substr(2);
        authority = authority.substr(0, authority.find('/'));
    }
    if (at_outside(url, fragment, authority)) return unparsable(not_a_valid_url("URL", source));

    if (rest.empty() || rest.front() != '/') {
        if (!parsed.scheme.empty()) return parsed;  // "http:x": parses, has no host
        // "host:8080/path" would otherwise read as scheme "host"; the parser refuses to
        // guess rather than post somewhere unexpected.
        if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
            return unparsable("first path segment in URL cannot contain colon");
        }
    }
    if (has_authority) {
        rest = rest.substr(2 + authority.size());
        const std::size_t at = authority.rfind('@');
        parsed.host = at == std::string_view::npos ? authority : authority.substr(at + 1);
        if (Status checked = check_host(parsed.host); !checked) return unparsable(checked.error().message);
        if (at != std::string_view::npos) {
            parsed.userinfo = authority.substr(0, at);
            // The userinfo may be a password: say what is wrong, never what is there.
            if (!valid_userinfo(parsed.userinfo, /*raw_at=*/true)) {
                return unparsable("invalid userinfo");
            }
        }
    }
    parsed.path = rest;
    if (Status checked = check_escapes(rest, Part::path); !checked) return unparsable(checked.error().message);
    if (Status checked = check_escapes(fragment, Part::fragment); !checked) {
        return unparsable(checked.error().message);
    }
    return parsed;
}

bool is_token(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        if (is_alpha(c) || is_digit(c)) continue;
        switch (c) {
            case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
            case '-': case '.': case '^': case '_': case '`': case '|': case '~':
                continue;
            default:
                return false;
        }
    }
    return true;
}

// libcurl writes header lines as given, so a CR or LF in a value would start a header of
// the value's choosing; the value itself may be a token and is never echoed.
Status check_header(const Header& header) {
    if (!is_token(header.name)) return Error{"invalid header field name " + quote(header.name)};
    for (unsigned char c : header.value) {
        if (is_control(c) && c != '\t') {
            return Error{"invalid header field value for " + quote(header.name)};
        }
    }
    return {};
}

// The path is sent escaped the way the host's stack sends it: a space or a byte outside
// ASCII that the URL held raw goes out as %XX, where libcurl would refuse or pass it raw.
std::string escape_path(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (unsigned char c : path) {
        switch (c) {
            case ' ': case '"': case '<': case '>': case '\\': case '^': case '`': case '{':
            case '|': case '}':
                break;
            default:
                if (c < 0x80) {
                    out += static_cast<char>(c);
                    continue;
                }
        }
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        out += hex;
    }
    return out;
}

// "host", "host:port", "[v6]" or "[v6]:port", already checked by check_host.
void split_host_port(std::string_view authority, Target& target) {
    std::string_view host = authority;
    std::string_view port;
    const std::size_t close = authority.rfind(']');
    const std::size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    target.host = std::string(host);
    target.port = target.secure ? 443 : 80;
    if (!port.empty()) {
        long value = 0;
        for (char c : port) value = value > 65535 ? value : value * 10 + (c - '0');
        target.port = static_cast<int>(value);
    }
}

}  // namespace

std::string invalid_port(std::string_view what) { return "invalid port " + std::string(what); }

Result<Target, PostFailure> check_target(const PostRequest& request) {
    const std::string_view url = request.url;
    const std::size_t hash = url.find('#');
    const std::string_view whole = url.substr(0, hash);
    const std::string_view fragment =
        hash == std::string_view::npos ? std::string_view{} : url.substr(hash + 1);

    auto result = parse(whole, fragment, request.url_source);
    if (!result) return std::move(result.error());
    const Parsed& parsed = *result;

    const bool http = parsed.scheme == "http" || parsed.scheme == "https";
    if (http) {
        for (const Header& header : request.headers) {
            if (Status checked = check_header(header); !checked) {
                return PostFailure{Stage::call, checked.error().message};
            }
        }
    }
    if (!http) {
        return PostFailure{Stage::call, "unsupported protocol scheme " + quote(parsed.scheme)};
    }
    if (parsed.host.empty()) return PostFailure{Stage::call, std::string(no_host_message)};

    // Everything before the path is passed unchanged; the path is re-escaped.
    const std::size_t path_at = static_cast<std::size_t>(parsed.path.data() - whole.data());
    Target target;
    target.object = escape_path(parsed.path);
    target.object.append(whole.substr(path_at + parsed.path.size()));
    target.url.reserve(path_at + target.object.size());
    target.url.append(whole.substr(0, path_at)).append(target.object);
    target.userinfo = std::string(parsed.userinfo);
    target.secure = parsed.scheme == "https";
    split_host_port(parsed.host, target);
    return target;
}

}  // namespace vornel::transport
