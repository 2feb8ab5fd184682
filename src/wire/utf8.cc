#include "wire/utf8.h"

#include "base/text.h"

namespace vornel::wire::utf8 {

bool valid_portable(std::string_view text) {
    const char* p = text.data();
    std::size_t i = 0, n = text.size();
    while (i < n) {
        // A backslash stops the word test too; it is valid UTF-8 like any ASCII byte.
        if (i + 8 <= n && plain_word(p + i)) {
            i += 8;
            continue;
        }
        if (static_cast<unsigned char>(p[i]) < 0x80) {
            ++i;
        } else if (int plain = plain_three_byte(p + i, n - i)) {
            i += static_cast<std::size_t>(plain);
        } else {
            char32_t cp;
            int len = text::decode_utf8(text.substr(i), cp);
            if (len == 0) return false;
            i += static_cast<std::size_t>(len);
        }
    }
    return true;
}

}  // namespace vornel::wire::utf8
