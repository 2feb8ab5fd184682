// The wall clock of a named time zone, to check the worker's time stamps against: read
// the clock before and after the worker runs (with TZ set to the zone for the worker),
// and every stamp it wrote must be one of the local times in between.
#pragma once

#include <chrono>
#include <set>
#include <string>

namespace vornel::testing {

// A zone whose local month and day differ now and for the next hours, so that a stamp
// with the two swapped cannot pass: Asia/Kolkata (+05:30, no daylight saving) on most
// days, else a zone a day ahead or behind.
std::string zone_with_month_unlike_day();

class ClockWindow {
public:
    // Opens the window: reads the clock now.
    explicit ClockWindow(std::string zone);

    // Closes it: reads the clock again. The sets below cover the time in between.
    void close();

    const std::string& zone() const { return zone_; }

    // The local times in the zone during the window, whole seconds, as strftime writes
    // them with `format` ("%Y/%m/%d %H:%M:%S").
    std::set<std::string> local_times(const char* format) const;
    // As RFC 3339 without a fraction: "2026-03-05T09:04:05+05:30", "Z" for UTC.
    std::set<std::string> rfc3339_times() const;

private:
    std::string zone_;
    std::chrono::system_clock::time_point opened_, closed_;
};

}  // namespace vornel::testing
