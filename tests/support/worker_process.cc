#include "worker_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vornel::testing {

const char* worker_path() {
    if (const char* override_path = std::getenv("VORNEL_WORKER")) return override_path;
    return VORNEL_WORKER_PATH;
}

const char* worker_arch() { return VORNEL_WORKER_ARCH; }

bool worker_is_windows() {
    const char* os = std::getenv("VORNEL_WORKER_OS");
    return os != nullptr && std::string_view(os) == "windows";
}

std::string path_for_worker(const std::filesystem::path& path) {
    if (!worker_is_windows()) return path.string();
    std::string text = std::filesystem::absolute(path).string();
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    return "Z:" + text;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

namespace {

WorkerRun run(const std::vector<std::string>& command, const std::string& input, const Env& env,
              std::chrono::milliseconds timeout, bool output_closed) {
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) std::abort();

    std::vector<std::string> env_strings;
    if (const char* path = std::getenv("PATH")) env_strings.push_back(std::string("PATH=") + path);
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    const std::string& program = command.front();
    std::vector<std::string> argv_strings = command;
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0), dup2(out[1], 1), dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        execvpe(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(in[0]), close(out[1]), close(err[1]);
    for (int fd : {in[1], out[0], err[0]}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

    WorkerRun result;
    std::size_t written = 0;
    bool in_open = true, out_open = true, err_open = true;
    if (output_closed) close(out[0]), out_open = false;
    if (input.empty()) close(in[1]), in_open = false;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[65536];
    while (out_open || err_open) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd fds[3];
        int n = 0;
        int out_i = -1, err_i = -1, in_i = -1;
        if (out_open) out_i = n, fds[n++] = {out[0], POLLIN, 0};
        if (err_open) err_i = n, fds[n++] = {err[0], POLLIN, 0};
        if (in_open) in_i = n, fds[n++] = {in[1], POLLOUT, 0};
        if (poll(fds, n, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        auto drain = [&](int i, int fd, std::string& into, bool& open) {
            if (i < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t got = read(fd, buf, sizeof buf);
            if (got > 0) into.append(buf, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EAGAIN) open = false;
        };
        drain(out_i, out[0], result.out, out_open);
        drain(err_i, err[0], result.err, err_open);
        if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t put = write(in[1], input.data() + written, input.size() - written);
            if (put > 0) written += static_cast<std::size_t>(put);
            if (put < 0 && errno != EAGAIN) written = input.size();
            if (written == input.size()) close(in[1]), in_open = false;
        }
    }
    if (in_open) close(in[1]);
    if (!output_closed) close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// With VORNEL_ANSWERS_DIR set (ctest sets it for the end-to-end tests), each session
// with the worker is kept there, its input and its output side by side, so the
// contract's test can hold every answer these tests see to the published schemas.
void keep_session(const std::string& input, const WorkerRun& run) {
    const char* folder = std::getenv("VORNEL_ANSWERS_DIR");
    if (folder == nullptr || *folder == '\0') return;
    static int sessions = 0;
    const std::filesystem::path base =
        std::filesystem::path(folder) / (std::to_string(getpid()) + "-" + std::to_string(++sessions));
    std::filesystem::create_directories(folder);
    std::ofstream(base.string() + ".in", std::ios::binary) << input;
    std::ofstream(base.string() + ".out", std::ios::binary) << run.out;
}

std::vector<std::string> worker_command(const std::vector<std::string>& args) {
    std::vector<std::string> command{worker_path()};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

}  // namespace

WorkerRun run_worker(const std::string& input, const Env& env, std::chrono::milliseconds timeout,
                     const std::vector<std::string>& args) {
    WorkerRun result = run(worker_command(args), input, env, timeout, false);
    keep_session(input, result);
    return result;
}

WorkerRun run_worker_output_closed(const std::string& input, const Env& env) {
    return run(worker_command({}), input, env, std::chrono::seconds(20), true);
}

WorkerRun run_command(const std::vector<std::string>& command, const std::string& input,
                      const Env& env, std::chrono::milliseconds timeout) {
    return run(command, input, env, timeout, false);
}

}  // namespace vornel::testing
