#include "log/logger.h"

#include <cstdio>

#include "platform/platform.h"

namespace vornel::log {
namespace {

char* two_digits(char* to, int v) {
    *to++ = static_cast<char>('0' + v / 10 % 10);
    *to++ = static_cast<char>('0' + v % 10);
    return to;
}

// The local date as year, month and day, zero-padded, joined by `separator`: ten bytes.
char* put_date(char* to, const platform::LocalTime& t, char separator) {
    to = two_digits(to, t.year / 100);
    to = two_digits(to, t.year % 100);
    *to++ = separator;
    to = two_digits(to, t.month);
    *to++ = separator;
    return two_digits(to, t.day);
}

// Room for a line that stays from line to line; a longer line's goes with it.
constexpr std::size_t kept_room = 4096;

}  // namespace

Status StderrOutput::write(std::string_view line) { return platform::write_stderr(line); }

Status DailyFileWriter::write(std::string_view line) {
    if (Status s = platform::create_directories(dir_); !s) {
        return wrap("create log directory", s.error());
    }
    char date[10];
    put_date(date, platform::local_now(), '-');
    std::string name(date, sizeof date);
    name += "-vornel.log";
    if (Status s = platform::append_to_file(platform::join_path(dir_, name), line); !s) {
        return wrap("open vornel log file", s.error());
    }
    return {};
}

void Logger::print(std::string_view tag, std::string_view message) {
    const platform::LocalTime now = platform::local_now();
    char stamp[20];  // "2026/12/16 09:28:48 "
    char* to = put_date(stamp, now, '/');
    *to++ = ' ';
    to = two_digits(to, now.hour);
    *to++ = ':';
    to = two_digits(to, now.minute);
    *to++ = ':';
    to = two_digits(to, now.second);
    *to++ = ' ';
    std::lock_guard lock(mutex_);
    line_.assign(prefix_);
    line_.append(stamp, sizeof stamp);
    line_ += tag;
    line_ += message;
    if (line_.back() != '\n') line_ += '\n';
    (void)output_->write(line_);
    // A message of many kilobytes does not keep its room for good.
    if (line_.capacity() > kept_room) line_ = std::string();
}

std::unique_ptr<Output> output_from_env(const platform::Environment& environment) {
    std::string dir = environment.get("ORVA_LOG_DIR");
    if (dir.empty()) return std::make_unique<StderrOutput>();
    return std::make_unique<DailyFileWriter>(std::move(dir));
}

}  // namespace vornel::log
