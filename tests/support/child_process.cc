/*
 * Starts a program on two pipes and serves its standard output line by line from one growing
 * buffer. Output that has arrived but is not yet handed out lies in buffer_ from begin_ up to
 * end_. The line readers have next_feed() find a line feed, which calls fill() until one turns up,
 * and then move begin_ past what they return. wait() reaps the child once and keeps its status for
 * later calls.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace vornel::testing {

ChildProcess::ChildProcess(const std::string& program, const Env& env,
                           const std::string& stderr_path, const std::vector<std::string>& args)
    : buffer_(1 << 16) {
    // A child that stops reading must show as a failed write, not end the caller.
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    // Close-on-exec leaves the child with just the copies dup2 makes below. If it inherited the
    // writing end of its own input, it would never see that input end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();

    std::vector<std::string> env_strings;
    for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
    // The pointers reach into env_strings, so that must be complete first: a later push_back could
    // move the strings.
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_strings{program};
    arg_strings.insert(arg_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : arg_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    int failed = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (failed != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), std::strerror(failed));
        std::abort();
    }
    in_ = in[1];
    out_ = out[0];
}

ChildProcess::~ChildProcess() {
    if (out_ >= 0) ::close(out_);
    close_input();
    // wait() blocks for as long as the child runs, so the kill comes first. A caller that wants
    // the child's own exit status calls wait() before destruction.
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        wait();
    }
}

bool ChildProcess::write(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(in_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool ChildProcess::fill() {
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    // Here one unfinished line fills the whole buffer, 65536 bytes at first. Without growth read()
    // would be asked for zero bytes, and its 0 would pass for end of output.
    if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
    for (;;) {
        ssize_t n = ::read(out_, buffer_.data() + end_, buffer_.size() - end_);
        if (n > 0) {
            end_ += static_cast<std::size_t>(n);
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

std::size_t ChildProcess::next_feed() {
    std::size_t scanned = 0;  // bytes from begin_ known to hold no line feed
    for (;;) {
        // Taken anew on each pass, because fill() may shift or reallocate the buffer; scanned
        // counts from begin_ and stays right.
        const char* from = buffer_.data() + begin_ + scanned;
        if (auto* feed = static_cast<const char*>(std::memchr(from, '\n', end_ - begin_ - scanned))) {
            return static_cast<std::size_t>(feed - buffer_.data());
        }
        scanned = end_ - begin_;
        if (!fill()) return std::string::npos;
    }
}

bool ChildProcess::skip_line() {
    std::size_t feed = next_feed();
    if (feed == std::string::npos) return false;
    begin_ = feed + 1;
    return true;
}

std::string_view ChildProcess::read_lines() {
    if (next_feed() == std::string::npos) return {};
    const char* from = buffer_.data() + begin_;
    // next_feed() has found a line feed, so this cannot be null. An unfinished line after the last
    // feed stays buffered.
    const auto* last = static_cast<const char*>(::memrchr(from, '\n', end_ - begin_));
    const std::string_view lines(from, static_cast<std::size_t>(last - from) + 1);
    begin_ += lines.size();
    return lines;
}

const std::string* ChildProcess::read_line() {
    std::size_t feed = next_feed();
    if (feed == std::string::npos) return nullptr;
    line_.assign(buffer_.data() + begin_, feed - begin_);
    begin_ = feed + 1;
    return &line_;
}

void ChildProcess::close_input() {
    if (in_ >= 0) ::close(in_);
    // Lets wait() and the destructor both close the input: the second call finds -1 and does
    // nothing.
    in_ = -1;
}

void ChildProcess::close_output() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
}

int ChildProcess::wait() {
    close_input();
    if (!reaped_) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return status_;
}

long ChildProcess::peak_resident_kib() const { return testing::peak_resident_kib(pid_); }

long peak_resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    while (status >> word) {
        // A line such as "VmHWM: 5120 kB" gives 5120. The entry goes away once the child is
        // reaped, so ask before wait().
        if (word == "VmHWM:") {
            long kib = -1;
            status >> kib;
            return kib;
        }
    }
    return -1;
}

}  // namespace vornel::testing
