// A real forward proxy on 127.0.0.1 for the tests: Debian's tinyproxy, started with a
// configuration of the test's own (no root, no service) and stopped with the object.
// It forwards plain HTTP requests and tunnels HTTPS through CONNECT.
//
//     vornel::test::TestProxy proxy({.user = "proxyuser", .password = "proxysecret"});
//     environment.set("https_proxy", proxy.url_with_credentials());
//     ... post with `environment` ...
//     EXPECT_THAT(proxy.requests(), Contains(StartsWith("CONNECT 127.0.0.1:")));
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace vornel::test {

class TestProxy {
public:
    struct Options {
        std::string user{};  // with a password: clients must authenticate (Basic)
        std::string password{};
    };

    // Throws when tinyproxy cannot be started (scripts/setup installs it).
    TestProxy();
    explicit TestProxy(const Options& options);
    ~TestProxy();
    TestProxy(const TestProxy&) = delete;
    TestProxy& operator=(const TestProxy&) = delete;

    int port() const { return port_; }
    std::string url() const;                   // "http://127.0.0.1:PORT"
    std::string url_with_credentials() const;  // "http://user:password@127.0.0.1:PORT"

    // The requests it was asked to forward, in order, as their request lines without the
    // version: "GET http://127.0.0.1:1234/v1/chat/completions", "CONNECT 127.0.0.1:1234".
    std::vector<std::string> requests() const;

private:
    Options options_;
    std::filesystem::path directory_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace vornel::test
