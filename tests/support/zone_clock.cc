#include "zone_clock.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>

namespace vornel::testing {
namespace {

// Runs `read` with this process's TZ set to `zone`, then puts the old value back.
void in_zone(const std::string& zone, const std::function<void()>& read) {
    std::optional<std::string> old;
    if (const char* value = std::getenv("TZ")) old = value;
    ::setenv("TZ", zone.c_str(), 1);
    ::tzset();
    read();
    if (old) {
        ::setenv("TZ", old->c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

std::tm local(std::time_t t) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return tm;
}

std::time_t seconds(std::chrono::system_clock::time_point t) {
    return std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
}

}  // namespace

std::string zone_with_month_unlike_day() {
    const std::time_t now = std::time(nullptr);
    for (const char* zone : {"Asia/Kolkata", "Pacific/Kiritimati", "Pacific/Pago_Pago"}) {
        bool unlike = true;
        in_zone(zone, [&] {
            for (std::time_t t : {now, now + 3600}) {
                const std::tm tm = local(t);
                unlike = unlike && tm.tm_mon + 1 != tm.tm_mday;
            }
        });
        if (unlike) return zone;
    }
    return "Asia/Kolkata";  // not reached: the last two zones are always a day apart
}

ClockWindow::ClockWindow(std::string zone)
    : zone_(std::move(zone)), opened_(std::chrono::system_clock::now()), closed_(opened_) {}

void ClockWindow::close() { closed_ = std::chrono::system_clock::now(); }

std::set<std::string> ClockWindow::local_times(const char* format) const {
    std::set<std::string> times;
    in_zone(zone_, [&] {
        for (std::time_t t = seconds(opened_); t <= seconds(closed_); ++t) {
            const std::tm tm = local(t);
            char text[64];
            if (std::strftime(text, sizeof text, format, &tm) > 0) times.insert(text);
        }
    });
    return times;
}

std::set<std::string> ClockWindow::rfc3339_times() const {
    std::set<std::string> times;
    in_zone(zone_, [&] {
        for (std::time_t t = seconds(opened_); t <= seconds(closed_); ++t) {
            const std::tm tm = local(t);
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
        }
    });
    return times;
}

}  // namespace vornel::testing
