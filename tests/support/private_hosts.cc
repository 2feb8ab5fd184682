#include "support/private_hosts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vornel::test {
namespace {

bool write_file(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

std::string failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// A mount namespace of this thread's own (and of every thread and process it starts).
std::string enter_mount_namespace() {
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNS) != 0) return failed("unshare the mount namespace");
        return {};
    }
    // Without root, a user namespace gives the rights over a mount namespace; the kernel
    // allows one only to a process with a single thread.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return failed("unshare a user and mount namespace");
    if (!write_file("/proc/self/setgroups", "deny") ||
        !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        return failed("map the user namespace");
    }
    return {};
}

std::string mount_hosts_file() {
    if (std::string why = enter_mount_namespace(); !why.empty()) return why;
    // Mounts made from here on stay in this namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("make mounts private");
    std::stringstream original;
    original << std::ifstream("/etc/hosts").rdbuf();
    const auto hosts = std::filesystem::temp_directory_path() / ("vornel-hosts-" + std::to_string(::getpid()));
    std::ofstream(hosts) << "127.0.0.1\t" << remote_name << "\n" << original.str();
    const int mounted = ::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr);
    const std::string why = mounted != 0 ? failed("mount a private /etc/hosts") : std::string();
    // The mount keeps the file's contents; the name is not needed any more.
    std::filesystem::remove(hosts);
    return why;
}

}  // namespace

std::string resolve_remote_name() {
    static const std::string why = mount_hosts_file();
    return why;
}

}  // namespace vornel::test
