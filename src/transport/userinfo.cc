/*
 * Turns userinfo text into the list of strings to hide, and words the message that replaces a URL.
 * The whole text and its two halves each go through the same step, which decodes a piece and
 * appends to the caller's vector.
 */
#include "transport/userinfo.h"

#include "base/text.h"

namespace vornel::transport {

std::optional<std::string> percent_decoded(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // The length test comes first, so neither digit is read past the end.
        if (i + 2 >= s.size() || text::hex_digit(s[i + 1]) < 0 || text::hex_digit(s[i + 2]) < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(text::hex_digit(s[i + 1]) << 4 | text::hex_digit(s[i + 2]));
        i += 2;
    }
    return out;
}

void add_secret(std::vector<std::string>& secrets, std::string_view piece) {
    if (piece.empty()) return;
    secrets.emplace_back(piece);
    // "p%40ss" adds "p@ss" as well; a piece with a broken escape stays in its written form only.
    if (auto decoded = percent_decoded(piece); decoded && *decoded != piece) secrets.push_back(std::move(*decoded));
}

void add_userinfo_secrets(std::vector<std::string>& secrets, std::string_view userinfo) {
    add_secret(secrets, userinfo);
    // Splitting at the first colon, before decoding, keeps later ones in the password: "u:a:b"
    // gives "u" and "a:b".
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
