/*
 * Decodes percent escapes and builds on that to check userinfo and gather the credential texts to
 * keep out of messages. The userinfo check and the secret collection share one decoder, so they
 * agree on which escapes are complete. No state is kept between calls; secrets are appended to the
 * caller's vector.
 */
#include "transport/url_parts.h"

#include <cstring>

#include "base/text.h"

namespace vornel::transport {

std::optional<unsigned char> escape_at(std::string_view s, std::size_t at) {
    // Both digits must lie inside the view: "%4" at 0 gives 2 >= 2 and stops before s[2] is read.
    if (at + 2 >= s.size()) return std::nullopt;
    const int high = text::hex_digit(s[at + 1]);
    const int low = text::hex_digit(s[at + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    return static_cast<unsigned char>(high << 4 | low);
}

std::optional<std::string> percent_decoded(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        const auto byte = escape_at(s, i);
        if (!byte) return std::nullopt;
        out += static_cast<char>(*byte);
        // With the loop's own ++i this passes the whole escape, so decoded output is never decoded
        // again: "%2541" gives "%41".
        i += 2;
    }
    return out;
}

bool is_unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool valid_userinfo(std::string_view userinfo, bool raw_at) {
    for (unsigned char c : userinfo) {
        if (is_unreserved(c) || c == '%' || c == ':' || (raw_at && c == '@')) continue;
        // strchr also matches the terminating NUL, so without the first test a zero byte would
        // pass.
        if (c != '\0' && std::strchr("!$&'()*+,;=", c) != nullptr) continue;
        return false;
    }
    // The loop let every '%' through; a broken escape such as "%4" is caught here.
    return percent_decoded(userinfo).has_value();
}

void add_secret(std::vector<std::string>& secrets, std::string_view piece) {
    if (piece.empty()) return;
    secrets.emplace_back(piece);
    if (auto decoded = percent_decoded(piece); decoded && *decoded != piece) secrets.push_back(std::move(*decoded));
}

void add_userinfo_secrets(std::vector<std::string>& secrets, std::string_view userinfo) {
    add_secret(secrets, userinfo);
    if (const std::size_t colon = userinfo.find(':'); colon != std::string_view::npos) {
        add_secret(secrets, userinfo.substr(0, colon));
        add_secret(secrets, userinfo.substr(colon + 1));
    }
}

std::string not_a_valid_url(std::string_view what, std::string_view variable) {
    std::string message = "the ";
    message.append(what);
    if (!variable.empty()) message.append(" in ").append(variable);
    return message.append(" is not a valid URL");
}

}  // namespace vornel::transport
