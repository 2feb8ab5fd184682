#include "zone_clock.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>

namespace vornel::testing {
namespace {

// The zone's offset east of UTC at `t`, in seconds, as the C library reads the zone:
// asked of `date`, started with TZ set for it alone, so that this process's own zone is
// never changed. Fails the test and gives 0 when `date` gives no offset.
long utc_offset(const std::string& zone, std::time_t t) {
    int out[2];
    if (::pipe(out) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return 0;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string tz = "TZ=" + zone;
    // "@" appended rather than prepended: g++ 12 at -O2 for AArch64 warns falsely of an
    // overlapping copy in operator+(const char*, std::string&&).
    std::string program = "date", date_option = "-d", at = "@", format = "+%z";
    at += std::to_string(t);
    char* argv[] = {program.data(), date_option.data(), at.data(), format.data(), nullptr};
    char* envp[] = {tz.data(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, "/bin/date", &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[64];
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (spawned == 0) ::waitpid(pid, nullptr, 0);
    // "+0530": the sign, then hours and minutes.
    if (text.size() < 5 || (text[0] != '+' && text[0] != '-')) {
        ADD_FAILURE() << "no UTC offset from date for " << zone << ": \"" << text << '"';
        return 0;
    }
    const long offset = std::stol(text.substr(1, 2)) * 3600 + std::stol(text.substr(3, 2)) * 60;
    return text[0] == '-' ? -offset : offset;
}

// The local time at `t` where the offset is `offset`.
std::tm local(std::time_t t, long offset) {
    const std::time_t shifted = t + offset;
    std::tm tm{};
    ::gmtime_r(&shifted, &tm);
    tm.tm_gmtoff = offset;
    return tm;
}

// Every local time in `zone` from `first` to `last`, a second apart, handed to `take`.
// The offset is asked at both ends and each second taken under each: a change of offset
// inside the window lets a few stamps more through, never one fewer.
void each_local(const std::string& zone, std::time_t first, std::time_t last,
                const std::function<void(const std::tm&)>& take) {
    const long at_first = utc_offset(zone, first);
    const long at_last = utc_offset(zone, last);
    for (std::time_t t = first; t <= last; ++t) {
        take(local(t, at_first));
        if (at_last != at_first) take(local(t, at_last));
    }
}

std::time_t seconds(std::chrono::system_clock::time_point t) {
    return std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
}

}  // namespace

std::string zone_with_month_unlike_day() {
    const std::time_t now = std::time(nullptr);
    for (const char* zone : {"Asia/Kolkata", "Pacific/Kiritimati", "Pacific/Pago_Pago"}) {
        bool unlike = true;
        each_local(zone, now, now + 3600, [&](const std::tm& tm) { unlike = unlike && tm.tm_mon + 1 != tm.tm_mday; });
        if (unlike) return zone;
    }
    return "Asia/Kolkata";  // not reached: the last two zones are always a day apart
}

ClockWindow::ClockWindow(std::string zone)
    : zone_(std::move(zone)), opened_(std::chrono::system_clock::now()), closed_(opened_) {}

void ClockWindow::close() { closed_ = std::chrono::system_clock::now(); }

std::set<std::string> ClockWindow::local_times(const char* format) const {
    std::set<std::string> times;
    each_local(zone_, seconds(opened_), seconds(closed_), [&](const std::tm& tm) {
        char text[64];
        if (std::strftime(text, sizeof text, format, &tm) > 0) times.insert(text);
    });
    return times;
}

std::set<std::string> ClockWindow::rfc3339_times() const {
    std::set<std::string> times;
    each_local(zone_, seconds(opened_), seconds(closed_), [&](const std::tm& tm) {
        char text[64];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
        std::string time = text;
        long offset = tm.tm_gmtoff;
        if (offset == 0) {
            time += 'Z';
        } else {
            time += offset < 0 ? '-' : '+';
            offset = offset < 0 ? -offset : offset;
            std::snprintf(text, sizeof text, "%02ld:%02ld", offset / 3600, offset / 60 % 60);
            time += text;
        }
        times.insert(time);
    });
    return times;
}

}  // namespace vornel::testing
