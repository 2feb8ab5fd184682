#include "support/test_proxy.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/private_hosts.h"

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

constexpr const char* squid_program = "/usr/sbin/squid";
constexpr const char* squid_helpers = "/usr/lib/squid/";

// tinyproxy's configuration; its log names each request it takes.
void write_tinyproxy_config(const std::filesystem::path& directory, int port, const TestProxy::Options& options) {
    std::ofstream out(directory / "proxy.conf");
    out << "Port " << port << "\n"
        << "Listen 127.0.0.1\n"
        << "Timeout 60\n"
        << "LogFile \"" << (directory / "tinyproxy.log").string() << "\"\n"
        << "LogLevel Connect\n"
        << "MaxClients 50\n"
        << "Allow 127.0.0.1\n";
    if (!options.user.empty()) out << "BasicAuth " << options.user << " " << options.password << "\n";
}

// squid's configuration: no cache, every file in the folder, remote_name resolved to
// loopback by a hosts file of its own, any port tunnelled. Run by root, squid drops to
// an unprivileged user, who then owns the folder.
void write_squid_config(const std::filesystem::path& directory, int port, const TestProxy::Options& options) {
    const std::string dir = directory.string();
    std::ofstream(directory / "hosts") << "127.0.0.1 localhost " << remote_name << "\n";
    std::ofstream out(directory / "proxy.conf");
    out << "http_port 127.0.0.1:" << port << "\n"
        << "visible_hostname vornel-test-proxy\n"
        << "pid_filename " << dir << "/squid.pid\n"
        << "cache_log " << dir << "/cache.log\n"
        << "access_log stdio:" << dir << "/access.log squid\n"
        << "coredump_dir " << dir << "\n"
        << "hosts_file " << dir << "/hosts\n"
        << "netdb_filename none\n"
        << "logfile_rotate 0\n"
        << "cache deny all\n"
        << "cache_mem 8 MB\n"
        << "shutdown_lifetime 0 seconds\n"
        << "acl loopback src 127.0.0.1\n";
    if (::geteuid() == 0) out << "cache_effective_user nobody\n";
    if (options.user.empty()) {
        out << "http_access allow loopback\n";
    } else if (options.auth == TestProxy::Auth::digest) {
        std::ofstream(directory / "users") << options.user << ":" << options.password << "\n";
        out << "auth_param digest program " << squid_helpers << "digest_file_auth " << dir << "/users\n"
            << "auth_param digest realm vornel-test\n"
            << "acl known proxy_auth REQUIRED\n"
            << "http_access allow loopback known\n";
    } else {
        struct crypt_data data {};
        const char* hashed = ::crypt_r(options.password.c_str(), "$1$vornel$", &data);
        if (hashed == nullptr || hashed[0] == '*') throw std::runtime_error("test proxy: hash the password");
        std::ofstream(directory / "users") << options.user << ":" << hashed << "\n";
        out << "auth_param basic program " << squid_helpers << "basic_ncsa_auth " << dir << "/users\n"
            << "auth_param basic realm vornel-test\n"
            << "acl known proxy_auth REQUIRED\n"
            << "http_access allow loopback known\n";
    }
    out << "http_access deny all\n";
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        if (nobody == nullptr) throw std::runtime_error("test proxy: no user nobody for squid");
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            ::chown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid);
        }
        ::chown(dir.c_str(), nobody->pw_uid, nobody->pw_gid);
    }
}

}  // namespace

TestProxy::TestProxy() : TestProxy(Options{}) {}

bool TestProxy::squid_installed() { return ::access(squid_program, X_OK) == 0; }

TestProxy::TestProxy(const Options& options) : options_(options) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vornel-proxy-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("test proxy: make directory");
    directory_ = pattern;
    port_ = free_port();

    const bool squid = options_.software == Software::squid;
    const auto config = directory_ / "proxy.conf";
    if (squid) {
        write_squid_config(directory_, port_, options_);
    } else {
        write_tinyproxy_config(directory_, port_, options_);
    }

    const std::string program = squid ? squid_program : "tinyproxy";
    const std::string output = (directory_ / "proxy.out").string();
    // Both stay in the foreground, so that the object owns the one process it started.
    std::vector<std::string> args = squid ? std::vector<std::string>{program, "-N", "-f", config.string()}
                                          : std::vector<std::string>{program, "-d", "-c", config.string()};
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
        throw std::runtime_error("test proxy: start " + program + " (scripts/setup installs it): " +
                                 std::string(std::strerror(failed)));
    }
    for (int i = 0; i < 1000 && !accepts_connections(port_); ++i) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            std::ifstream said(output);
            std::ifstream logged(directory_ / "cache.log");
            throw std::runtime_error("test proxy: " + program + " ended at start: " +
                                     std::string(std::istreambuf_iterator<char>(said), {}) +
                                     std::string(std::istreambuf_iterator<char>(logged), {}));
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
    std::vector<std::string> found;
    if (options_.software == Software::squid) {
        // "time elapsed client TCP_MISS/200 bytes POST http://host:port/path user ..."
        std::ifstream log(directory_ / "access.log");
        for (std::string line; std::getline(log, line);) {
            std::istringstream fields(line);
            std::string time, elapsed, client, result, bytes, method, url;
            fields >> time >> elapsed >> client >> result >> bytes >> method >> url;
            const std::string status = result.substr(result.find('/') + 1);
            found.push_back((status == "407" ? "407 " : "") + method + " " + url);
        }
        return found;
    }
    // tinyproxy logs "... Request (file descriptor 5): GET http://host:port/path HTTP/1.1".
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
