// The idle limit both platforms give a kept-alive connection, from the reply's
// Keep-Alive header.
#include "transport/idle_limit.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vornel::transport {
namespace {

TEST(IdleLimitTest, ASecondBelowTheAnnouncedTimeoutAndNeverPastTheDefault) {
    using std::chrono::milliseconds;
    struct Case {
        std::optional<std::string> keep_alive;
        milliseconds limit;
    };
    const Case cases[] = {
        {std::nullopt, milliseconds(4000)},
        {"", milliseconds(4000)},
        {"max=100", milliseconds(4000)},
        {"timeout=3", milliseconds(2000)},
        {"timeout=3, max=100", milliseconds(2000)},
        {"max=100, timeout=2", milliseconds(1000)},
        {"max=100,timeout=2", milliseconds(1000)},
        {"\ttimeout=2", milliseconds(1000)},
        {"TIMEOUT=2", milliseconds(1000)},
        {"timeout=5", milliseconds(4000)},  // the default is the ceiling
        {"timeout=60", milliseconds(4000)},
        {"timeout=1", milliseconds(0)},  // too short to be worth keeping
        {"timeout=0", milliseconds(0)},
        {"timeout=", milliseconds(4000)},
        {"timeout=x", milliseconds(4000)},
        {"timeout=2s", milliseconds(1000)},
        {"timeout=99999999999999", milliseconds(4000)},
        {"mytimeout=2", milliseconds(4000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keep_alive.value_or("(no header)"));
        EXPECT_EQ(idle_limit(c.keep_alive), c.limit);
    }
}

}  // namespace
}  // namespace vornel::transport
