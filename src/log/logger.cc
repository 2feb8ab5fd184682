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

void Logger::print(std::string_view message) {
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
    std::string line;
    line.reserve(prefix_.size() + sizeof stamp + message.size() + 1);
    line += prefix_;
    line.append(stamp, sizeof stamp);
    line += message;
    if (message.empty() || message.back() != '\n') line += '\n';
    std::lock_guard lock(mutex_);
    (void)output_->write(line);
}

std::unique_ptr<Output> output_from_env(const platform::Environment& environment) {
    std::string dir = environment.get("ORVA_LOG_DIR");
    if (dir.empty()) return std::make_unique<StderrOutput>();
    return std::make_unique<DailyFileWriter>(std::move(dir));
}

}  // namespace vornel::log
