// The pieces of URL text that the gateway's URL and a proxy's both hold: percent escapes
// and the credentials before the host ("user:password@"), with the pieces of them that no
// message may show and the fixed text that names where a URL came from instead of quoting
// one whose credentials cannot be told apart from the rest. Judging a whole URL is
// url.h's and proxy.h's.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornel::transport {

// The byte that the escape "%XX" opened at s[at] stands for; nullopt when the escape is
// incomplete.
std::optional<unsigned char> escape_at(std::string_view s, std::size_t at);

// Every "%XX" escape decoded; nullopt when one is incomplete.
std::optional<std::string> percent_decoded(std::string_view s);

// RFC 3986's unreserved characters: letters, digits, '-', '.', '_' and '~'.
bool is_unreserved(unsigned char c);

// RFC 3986 userinfo: unreserved characters, sub-delimiters, ':' and complete escapes.
// With `raw_at`, an unescaped '@' too, for a reader that ends the userinfo at the
// authority's last '@'.
bool valid_userinfo(std::string_view userinfo, bool raw_at = false);

// Adds `piece` as written and percent-decoded, unless it is empty.
void add_secret(std::vector<std::string>& secrets, std::string_view piece);

// Adds the "user:password" part, the user and the password, each as add_secret does.
void add_userinfo_secrets(std::vector<std::string>& secrets, std::string_view userinfo);

// "the proxy in https_proxy is not a valid URL": the setting a URL was read from,
// which is all a message about a URL that may hold a password can name.
std::string not_a_valid_url(std::string_view what, std::string_view variable);

}  // namespace vornel::transport
