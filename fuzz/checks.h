// What every fuzz target asserts about its output. A failed check aborts, which
// libFuzzer reports as a crash and saves the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace vornel::fuzz {

[[noreturn]] inline void fail(std::string_view what, std::string_view detail = {}) {
    std::fprintf(stderr, "check failed: %.*s\n%.*s\n", static_cast<int>(what.size()), what.data(),
                 static_cast<int>(detail.size() > 2000 ? 2000 : detail.size()), detail.data());
    std::abort();
}

inline void check(bool ok, std::string_view what, std::string_view detail = {}) {
    if (!ok) fail(what, detail);
}

inline bool valid_utf8(std::string_view s) {
    while (!s.empty()) {
        char32_t cp;
        int len = static_cast<unsigned char>(s[0]) < 0x80 ? 1 : text::decode_utf8(s, cp);
        if (len == 0) return false;
        s.remove_prefix(static_cast<std::size_t>(len));
    }
    return true;
}

// Valid UTF-8 and valid JSON by a reader other than ours: what the host will get.
inline void check_host_json(std::string_view text, std::string_view what) {
    check(valid_utf8(text), what, text);
    check(nlohmann::json::accept(text), what, text);
}

}  // namespace vornel::fuzz
