// A real forward proxy on 127.0.0.1 for the tests: Debian's tinyproxy, or Debian's squid
// where a test needs what only squid does (Digest authentication, a 407 that is one),
// started with a configuration and folders of the test's own (never the system's
// service) and stopped with the object. It forwards plain HTTP requests and tunnels
// HTTPS through CONNECT.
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
    enum class Software { tinyproxy, squid };
    enum class Auth { basic, digest };  // digest: squid only

    struct Options {
        std::string user{};  // with a password: clients must authenticate
        std::string password{};
        Software software = Software::tinyproxy;
        Auth auth = Auth::basic;
    };

    // Throws when the proxy cannot be started (scripts/setup installs both).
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
    // squid names a request once it is over (a tunnel once it is closed), and names
    // those it refused too, each with its status: "407 POST http://...".
    std::vector<std::string> requests() const;

    // Whether squid is installed, for a test to skip where it cannot be.
    static bool squid_installed();

private:
    Options options_;
    std::filesystem::path directory_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace vornel::test
