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

Result<std::size_t> StderrOutput::write(std::string_view payload) {
    if (Status s = platform::write_stderr(payload); !s) return s.error();
    return payload.size();
}

Result<std::size_t> DailyFileWriter::write(std::string_view payload) {
    std::lock_guard lock(mu_);
    if (Status s = platform::create_directories(dir_); !s) {
        return wrap("create log directory", s.error());
    }
    std::string name;
    append_date(name, platform::local_now(), '-');
    name += "-vornel.log";
    auto written = platform::append_to_file(platform::join_path(dir_, name), payload);
    if (!written) return wrap("open vornel log file", written.error());
    return written;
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
    std::lock_guard lock(mu_);
    (void)output_->write(line);
}

std::unique_ptr<Logger> new_logger() {
    std::string dir = platform::getenv("ORVA_LOG_DIR");
    std::unique_ptr<Output> output;
    if (dir.empty()) {
        output = std::make_unique<StderrOutput>();
    } else {
        output = std::make_unique<DailyFileWriter>(std::move(dir));
    }
    return std::make_unique<Logger>(std::move(output), std::string(worker_prefix));
}

Logger& standard_logger() {
    static Logger logger(std::make_unique<StderrOutput>(), "");
    return logger;
}

}  // namespace vornel::log
