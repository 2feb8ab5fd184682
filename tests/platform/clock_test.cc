// The local time as the platform layer reads it, against the C library's own conversion
// of the same second.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "platform/platform.h"

namespace vornel::platform {
namespace {

// Each reading bracketed by two reads of the clock in the same second must be that
// second's local time, also once the clock has moved on to the next second: a reading
// may not outlive the second it was made in.
TEST(LocalTime, FollowsTheClockFromSecondToSecond) {
    int seconds_checked = 0;
    std::time_t last = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // time() may read a coarser clock, a tick behind the one the worker reads.
    const auto wall_second = [] {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        return now.tv_sec;
    };
    while (seconds_checked < 2 && std::chrono::steady_clock::now() < give_up) {
        const std::time_t before = wall_second();
        const LocalTime now = local_now();
        if (wall_second() == before) {
            std::tm expected{};
            ASSERT_NE(localtime_r(&before, &expected), nullptr);
            EXPECT_EQ(now.year, expected.tm_year + 1900);
            EXPECT_EQ(now.month, expected.tm_mon + 1);
            EXPECT_EQ(now.day, expected.tm_mday);
            EXPECT_EQ(now.hour, expected.tm_hour);
            EXPECT_EQ(now.minute, expected.tm_min);
            ASSERT_EQ(now.second, expected.tm_sec);
            EXPECT_EQ(now.utc_offset_seconds, expected.tm_gmtoff);
            if (before != last) ++seconds_checked;
            last = before;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(seconds_checked, 2);
}

}  // namespace
}  // namespace vornel::platform
