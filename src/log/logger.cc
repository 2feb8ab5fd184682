#include "log/logger.h"

#include <cstdio>

#include "platform/platform.h"

namespace vornel::log {
namespace {

void two_digits(std::string& out, int v) {
    out += static_cast<char>('0' + v / 10 % 10);
    out += static_cast<char>('0' + v % 10);
}

void four_digits(std::string& out, int v) {
    two_digits(out, v / 100);
    two_digits(out, v % 100);
}

// The local date as year, month and day, zero-padded, joined by `separator`.
void append_date(std::string& out, const platform::LocalTime& t, char separator) {
    four_digits(out, t.year);
    out += separator;
    two_digits(out, t.month);
    out += separator;
    two_digits(out, t.day);
}

}  // namespace

Status StderrOutput::write(std::string_view line) { return platform::write_stderr(line); }

Status DailyFileWriter::write(std::string_view line) {
    if (Status s = platform::create_directories(dir_); !s) {
        return wrap("create log directory", s.error());
    }
    std::string name;
    append_date(name, platform::local_now(), '-');
    name += "-vornel.log";
    if (Status s = platform::append_to_file(platform::join_path(dir_, name), line); !s) {
        return wrap("open vornel log file", s.error());
    }
    return {};
}

void Logger::print(std::string_view message) {
    platform::LocalTime now = platform::local_now();
    std::string line;
    line.reserve(prefix_.size() + 20 + message.size() + 1);
    line += prefix_;
    append_date(line, now, '/');
    line += ' ';
    two_digits(line, now.hour);
    line += ':';
    two_digits(line, now.minute);
    line += ':';
    two_digits(line, now.second);
    line += ' ';
    line += message;
    if (message.empty() || message.back() != '\n') line += '\n';
    std::lock_guard lock(mutex_);
    (void)output_->write(line);
}

std::unique_ptr<Output> output_from_env() {
    std::string dir = platform::getenv("ORVA_LOG_DIR");
    if (dir.empty()) return std::make_unique<StderrOutput>();
    return std::make_unique<DailyFileWriter>(std::move(dir));
}

}  // namespace vornel::log
