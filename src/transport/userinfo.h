// The credentials a URL may carry before its host ("user:password@"), as both the
// gateway's URL and a proxy's may: their escapes decoded, the pieces of them that no
// message may show, and the fixed text that names where a URL came from instead of
// quoting one whose credentials cannot be told apart from the rest. Judging a whole URL
// is url.h's and proxy.h's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornel::transport {

// "%XX" escapes decoded; nullopt when one is incomplete.
std::optional<std::string> percent_decoded(std::string_view s);

// Adds `piece` as written and percent-decoded, unless it is empty.
void add_secret(std::vector<std::string>& secrets, std::string_view piece);

// Adds the "user:password" part, the user and the password, each as add_secret does.
void add_userinfo_secrets(std::vector<std::string>& secrets, std::string_view userinfo);

// "the proxy in https_proxy is not a valid URL": the setting a URL was read from,
// which is all a message about a URL that may hold a password can name.
std::string not_a_valid_url(std::string_view what, std::string_view variable);

}  // namespace vornel::transport
