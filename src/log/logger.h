// The worker's log: one line per message, "<prefix>YYYY/MM/DD HH:MM:SS <message>\n" in
// local time, written with one call to standard error or to the day's file in the log
// directory. Nothing is buffered and nothing is reported: a line that cannot be
// written is dropped, so logging can never stop the worker.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/platform.h"

namespace vornel::log {

inline constexpr std::string_view worker_prefix = "[vornel-worker] ";

// Where the lines go. A Logger writes to its output one line at a time.
class Output {
public:
    virtual ~Output() = default;
    // Writes one whole line.
    virtual Status write(std::string_view line) = 0;
};

class StderrOutput final : public Output {
public:
    Status write(std::string_view line) override;
};

// Appends each line to <dir>/YYYY-MM-DD-vornel.log, the date read at the write.
// Creates the directory and opens the file anew for every line, so the log follows
// the day and survives the directory being removed; nothing stays open.
class DailyFileWriter final : public Output {
public:
    explicit DailyFileWriter(std::string dir) : dir_(std::move(dir)) {}
    Status write(std::string_view line) override;

private:
    std::string dir_;
};

class Logger {
public:
    Logger(std::unique_ptr<Output> output, std::string prefix)
        : output_(std::move(output)), prefix_(std::move(prefix)) {}

    // Adds the prefix and the local date and time, and a line feed unless the message
    // ends with one. Safe to call from any thread: the lines never interleave.
    void print(std::string_view message) { print({}, message); }
    // The same for a message in two parts, a tag and the rest, joined as they are.
    void print(std::string_view tag, std::string_view message);

private:
    std::unique_ptr<Output> output_;
    std::string prefix_;
    std::mutex mutex_;
    std::string line_;  // the line being written, its room kept from line to line
};

// The worker's output: a DailyFileWriter when ORVA_LOG_DIR is set, else standard error.
// Reads the variable once and touches no file.
std::unique_ptr<Output> output_from_env(const platform::Environment& environment);

}  // namespace vornel::log
