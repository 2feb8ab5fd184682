#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace vornel::platform {
namespace {

Error errno_error(std::string_view what, int err) {
    std::string text(what);
    text.append(": ").append(std::strerror(err));
    return Error{std::move(text)};
}

Status write_all(int fd, std::string_view bytes, std::string_view name) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_error(std::string("write ").append(name), errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

void init_process() { std::signal(SIGPIPE, SIG_IGN); }

namespace {

// The value in `entry` ("NAME=value") when the entry is `name`'s (not empty), else null.
// The first byte is compared apart: most entries differ there, before any call.
const char* value_of(const char* entry, std::string_view name) {
    if (entry[0] != name[0] || std::strncmp(entry, name.data(), name.size()) != 0 || entry[name.size()] != '=') {
        return nullptr;
    }
    return entry + name.size() + 1;
}

class ProcessEnvironment final : public Environment {
public:
    // As getenv, the first entry of a name counts; the name needs no terminated copy.
    std::string get(std::string_view name) const override {
        if (name.empty()) return {};
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            if (const char* value = value_of(*entry, name)) return value;
        }
        return {};
    }
    void get_views(std::span<const std::string_view> names, std::span<std::string_view> values) const override;
    bool fixed() const override { return true; }
};

}  // namespace

void ProcessEnvironment::get_views(std::span<const std::string_view> names,
                                   std::span<std::string_view> values) const {
    // Entries that do not start as every name does are passed over at a glance.
    std::string_view shared = names.empty() ? std::string_view() : names[0];
    for (std::string_view name : names) {
        std::size_t n = 0;
        while (n < shared.size() && n < name.size() && shared[n] == name[n]) ++n;
        shared = shared.substr(0, n);
    }
    std::fill(values.begin(), values.end(), std::string_view());
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const char* e = *entry;
        if (std::strncmp(e, shared.data(), shared.size()) != 0) continue;
        for (std::size_t i = 0; i < names.size(); ++i) {
            // As getenv, the first entry of a name counts: one found has its view set.
            if (values[i].data() != nullptr) continue;
            if (const char* value = value_of(e, names[i])) {
                values[i] = value;
                break;
            }
        }
    }
}

const Environment& process_environment() {
    static const ProcessEnvironment environment;
    return environment;
}

LocalTime local_now() {
    static const bool zone_loaded = (tzset(), true);
    (void)zone_loaded;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The zone is read once, above, so a second's local time never changes: converted
    // once per second and thread (a line logged at every request would otherwise pay
    // the zone's rules each time), the same fields as localtime_r gives.
    struct Converted {
        bool held = false;
        time_t second = 0;
        tm local{};
    };
    thread_local Converted last;
    if (!last.held || now.tv_sec != last.second) {
        localtime_r(&now.tv_sec, &last.local);
        last.second = now.tv_sec;
        last.held = true;
    }
    const tm& local = last.local;
    return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour,        local.tm_min,     local.tm_sec,
                     now.tv_nsec,          static_cast<int>(local.tm_gmtoff)};
}

Status create_directories(const std::string& dir) {
    struct stat st{};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return errno_error("mkdir " + dir, ENOTDIR);
    }
    // Create the parent first, then this one; a directory that appears meanwhile is fine.
    std::size_t end = dir.find_last_not_of('/');
    std::size_t slash = end == std::string::npos ? std::string::npos : dir.rfind('/', end);
    if (slash != std::string::npos && slash > 0) {
        if (Status s = create_directories(dir.substr(0, slash)); !s) return s;
    }
    if (::mkdir(dir.c_str(), 0755) != 0) {
        int err = errno;
        if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        return errno_error("mkdir " + dir, err);
    }
    return {};
}

Status append_to_file(const std::string& path, std::string_view payload) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno_error("open " + path, errno);
    Status written = write_all(fd, payload, path);
    ::close(fd);
    return written;
}

Result<std::size_t> read_stdin(char* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return errno_error("read /dev/stdin", errno);
    }
}

bool stdin_waiting() {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&input, 1, 0);
    } while (ready < 0 && errno == EINTR);
    // Bytes, the end of input and a broken descriptor all make a read return at once.
    return ready != 0;
}

NativeHandle stdout_handle() { return STDOUT_FILENO; }

// poll() tells any descriptor's lost reader without asking leave.
Status check_watchable(NativeHandle) { return {}; }

Status write_stdout(std::string_view bytes) { return write_all(STDOUT_FILENO, bytes, "/dev/stdout"); }

Status write_stderr(std::string_view bytes) { return write_all(STDERR_FILENO, bytes, "/dev/stderr"); }

}  // namespace vornel::platform
