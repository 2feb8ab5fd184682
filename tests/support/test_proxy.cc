#include "support/test_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vornel::test {
namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// A port nobody listens on right now; tinyproxy takes its port from its configuration.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error(std::string("test proxy: find a free port: ") + std::strerror(errno));
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

bool accepts_connections(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

TestProxy::TestProxy() : TestProxy(Options{}) {}

TestProxy::TestProxy(const Options& options) : options_(options) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vornel-proxy-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("test proxy: make directory");
    directory_ = pattern;
    port_ = free_port();

    const auto config = directory_ / "tinyproxy.conf";
    {
        std::ofstream out(config);
        out << "Port " << port_ << "\n"
            << "Listen 127.0.0.1\n"
            << "Timeout 60\n"
            << "LogFile \"" << (directory_ / "tinyproxy.log").string() << "\"\n"
            << "LogLevel Connect\n"
            << "MaxClients 50\n"
            << "Allow 127.0.0.1\n";
        if (!options_.user.empty()) out << "BasicAuth " << options_.user << " " << options_.password << "\n";
    }

    const std::string program = "tinyproxy";
    const std::string output = (directory_ / "tinyproxy.out").string();
    std::vector<std::string> args = {program, "-d", "-c", config.string()};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int failed = ::posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        pid_ = -1;
        throw std::runtime_error("test proxy: start tinyproxy (scripts/setup installs it): " +
                                 std::string(std::strerror(failed)));
    }
    for (int i = 0; i < 500 && !accepts_connections(port_); ++i) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            std::ifstream said(output);
            throw std::runtime_error("test proxy: tinyproxy ended at start: " +
                                     std::string(std::istreambuf_iterator<char>(said), {}));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TestProxy::~TestProxy() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

std::string TestProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string TestProxy::url_with_credentials() const {
    return "http://" + options_.user + ":" + options_.password + "@127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> TestProxy::requests() const {
    // tinyproxy logs "... Request (file descriptor 5): GET http://host:port/path HTTP/1.1".
    std::vector<std::string> found;
    std::ifstream log(directory_ / "tinyproxy.log");
    const std::string marker = "): ";
    for (std::string line; std::getline(log, line);) {
        const std::size_t at = line.find("Request (file descriptor ");
        if (at == std::string::npos) continue;
        std::string request = line.substr(line.find(marker, at) + marker.size());
        if (const std::size_t version = request.rfind(" HTTP/"); version != std::string::npos) {
            request.resize(version);
        }
        found.push_back(request);
    }
    return found;
}

}  // namespace vornel::test
