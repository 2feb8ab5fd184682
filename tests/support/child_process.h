// A long-lived child process on pipes, driven one request at a time or in a stream:
// what a host does with the worker over hours, where run_worker() is one batch. Used by
// the soak test and by the benchmarks, which also drive a minimal stand-in program.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vornel::testing {

class ChildProcess {
public:
    using Env = std::vector<std::pair<std::string, std::string>>;

    // Starts `program` with `args`, exactly `env` (nothing inherited) and its standard
    // error sent to `stderr_path`. Aborts the caller when the process cannot be started: the
    // callers are tests and benchmarks, which can do nothing useful without it.
    ChildProcess(const std::string& program, const Env& env,
                 const std::string& stderr_path = "/dev/null", const std::vector<std::string>& args = {});
    ~ChildProcess();  // closes both pipes and reaps the child, killing it if it lingers
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Writes all of `bytes`; false when the child stopped reading. May be called from
    // one other thread while this one reads.
    bool write(std::string_view bytes);
    // The next line of standard output without its line feed, or nullptr at end of
    // output. Valid until the next call; the reading is buffered.
    const std::string* read_line();
    // Skips one line without copying it; false at end of output.
    bool skip_line();
    // Every whole line buffered, line feeds included, reading once when none is: a
    // reader of a stream pays one call per read, not per line. Empty at end of output;
    // valid until the next call.
    std::string_view read_lines();

    void close_input();
    // Closes the reading end of the child's output, as a host that quits does.
    void close_output();
    // Closes the input and waits; the exit status, or -1 for a signal.
    int wait();

    // Peak resident memory (VmHWM) in KiB, read from /proc; -1 when unreadable.
    long peak_resident_kib() const;

private:
    bool fill();              // reads more output; false at its end
    std::size_t next_feed();  // index of the next line feed in buffer_, or npos

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    bool reaped_ = false;
    int status_ = -1;
    std::vector<char> buffer_;
    std::size_t begin_ = 0, end_ = 0;
    std::string line_;
};

// VmHWM of any process, in KiB; -1 when unreadable.
long peak_resident_kib(pid_t pid);

}  // namespace vornel::testing
