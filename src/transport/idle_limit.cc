/*
 * Turns a reply's Keep-Alive text into an idle limit in milliseconds: the first usable timeout
 * among the comma-separated parameters is taken, the margin comes off it, and the result is held
 * between zero and the default.
 */
#include "transport/idle_limit.h"

#include <algorithm>
#include <optional>

#include "base/text.h"

namespace vornel::transport {
namespace {

// The seconds of the header's "timeout=N" parameter; nullopt when it names none. Nine
// digits at most: more than thirty years is as good as forever.
std::optional<long long> announced_timeout(std::string_view value) {
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        std::string_view parameter = value.substr(0, comma);
        while (!parameter.empty() && (parameter.front() == ' ' || parameter.front() == '\t')) {
            parameter.remove_prefix(1);
        }
        constexpr std::string_view name = "timeout=";
        if (parameter.size() > name.size() && text::equal_fold(parameter.substr(0, name.size()), name)) {
            long long seconds = 0;
            int digits = 0;
            for (const char c : parameter.substr(name.size())) {
                // Stopping at nine digits also keeps the sum far from overflow; trailing text is
                // ignored, so "5s" reads as 5.
                if (c < '0' || c > '9' || digits == 9) break;
                seconds = seconds * 10 + (c - '0');
                ++digits;
            }
            // Without a digit, as in "timeout=x", the search goes on to the next parameter.
            if (digits > 0) return seconds;
        }
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return std::nullopt;
}

}  // namespace

std::chrono::milliseconds idle_limit(std::optional<std::string_view> keep_alive) {
    const std::optional<long long> seconds = keep_alive ? announced_timeout(*keep_alive) : std::nullopt;
    if (!seconds) return default_idle_limit;
    const std::chrono::milliseconds announced = std::chrono::seconds(*seconds) - keep_alive_margin;
    // timeout=3 gives 2000 ms and timeout=60 is capped at 4000; timeout=0 comes out at -1000 and
    // is raised to zero.
    return std::clamp(announced, std::chrono::milliseconds::zero(), default_idle_limit);
}

}  // namespace vornel::transport
