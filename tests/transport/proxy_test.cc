// Which proxy a post takes, by the environment variables Unix programs share, and posts
// through a real proxy (tinyproxy): forwarded over HTTP, tunnelled for HTTPS.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <list>
#include <map>

#include "support/test_gateway.h"
#include "support/test_proxy.h"
#include "test_support.h"
#include "transport/proxy.h"

namespace vornel::transport {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using test::Reply;
using test::TestGateway;
using test::TestProxy;
using transport_test::describe;
using transport_test::Post;
using transport_test::ScopedEnv;

ProxySettings settings_from(const std::map<std::string, std::string>& env) {
    return proxy_settings([&](const char* name) {
        const auto found = env.find(name);
        return found == env.end() ? std::string() : found->second;
    });
}

TEST(ProxySettingsTest, ReadsEitherCaseLowerFirst) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string http, https, no_proxy;
    };
    const Case cases[] = {
        {{}, "", "", ""},
        {{{"http_proxy", "http://lower:1"}, {"HTTP_PROXY", "http://upper:1"}}, "http://lower:1", "", ""},
        {{{"HTTP_PROXY", "http://upper:1"}}, "http://upper:1", "", ""},
        {{{"http_proxy", " "}, {"HTTP_PROXY", "http://upper:1"}}, "http://upper:1", "", ""},
        {{{"https_proxy", "http://lower:2"}, {"HTTPS_PROXY", "http://upper:2"}}, "", "http://lower:2", ""},
        {{{"HTTPS_PROXY", "http://upper:2"}}, "", "http://upper:2", ""},
        // all_proxy stands in for either when it has none of its own.
        {{{"all_proxy", "http://all:3"}, {"HTTPS_PROXY", "http://upper:2"}}, "http://all:3", "http://upper:2", ""},
        {{{"ALL_PROXY", "http://all:3"}}, "http://all:3", "http://all:3", ""},
        {{{"no_proxy", "a.example"}, {"NO_PROXY", "b.example"}}, "", "", "a.example"},
        {{{"NO_PROXY", " b.example "}}, "", "", "b.example"},
        // Run as CGI, HTTP_PROXY may come from a client's "Proxy:" header.
        {{{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", "http://client:1"}}, "", "", ""},
        {{{"REQUEST_METHOD", "GET"}, {"http_proxy", "http://lower:1"}}, "http://lower:1", "", ""},
        {{{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", "http://client:1"}, {"all_proxy", "http://all:3"}},
         "http://all:3", "http://all:3", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.env));
        const ProxySettings settings = settings_from(c.env);
        EXPECT_EQ(settings.http, c.http);
        EXPECT_EQ(settings.https, c.https);
        EXPECT_EQ(settings.no_proxy, c.no_proxy);
    }
}

TEST(ProxySettingsTest, NoProxyNamesHostsDomainsAddressesAndPorts) {
    struct Case {
        std::string no_proxy;
        std::string host;
        int port;
        bool bypassed;
    };
    const Case cases[] = {
        {"", "gateway.example", 443, false},
        {"*", "gateway.example", 443, true},
        {"gateway.example", "gateway.example", 443, true},
        {"gateway.example", "GATEWAY.Example", 443, true},
        {"example", "gateway.example", 443, true},
        {".example", "gateway.example", 443, true},
        {"*.example", "gateway.example", 443, true},
        {"example", "gatewayexample", 443, false},
        {"gateway.example", "other.example", 443, false},
        {"other.example, gateway.example", "gateway.example", 443, true},
        {"gateway.example:443", "gateway.example", 443, true},
        {"gateway.example:8443", "gateway.example", 443, false},
        {"127.0.0.1", "127.0.0.1", 80, true},
        {"127.0.0.1", "127.0.0.2", 80, false},
        {"127.0.0.1:8080", "127.0.0.1", 80, false},
        {"10.0.0.0/8", "10.1.2.3", 80, true},
        {"10.0.0.0/8", "11.1.2.3", 80, false},
        {"192.168.1.0/25", "192.168.1.200", 80, false},
        {"::1", "::1", 80, true},
        {"[::1]:80", "::1", 80, true},
        {"fd00::/8", "fd12::1", 80, true},
        {"1", "10.0.0.1", 80, false},  // a domain never matches an address
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.no_proxy + "\" for " + c.host + ":" + std::to_string(c.port));
        EXPECT_EQ(bypasses_proxy(c.no_proxy, c.host, c.port), c.bypassed);
    }
}

// Every variable a post may read, unset for the test's duration.
class ProxyEnvironment {
public:
    ProxyEnvironment() {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY", "no_proxy", "NO_PROXY", "REQUEST_METHOD"}) {
            unset_.emplace_back(name, std::nullopt);
        }
    }

private:
    std::list<ScopedEnv> unset_;  // built in place: a ScopedEnv restores when destroyed
};

std::string gateway_url(const TestGateway& gateway) { return gateway.base_url() + "/v1/chat/completions"; }

TEST(ThroughAProxyTest, EachVariableSendsItsSchemeThroughTheProxy) {
    const ProxyEnvironment clean;
    TestProxy proxy;
    struct Case {
        const char* variable;
        TestGateway::Scheme scheme;
    };
    const Case cases[] = {
        {"http_proxy", TestGateway::Scheme::http},   {"HTTP_PROXY", TestGateway::Scheme::http},
        {"https_proxy", TestGateway::Scheme::https}, {"HTTPS_PROXY", TestGateway::Scheme::https},
        {"all_proxy", TestGateway::Scheme::http},    {"ALL_PROXY", TestGateway::Scheme::https},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        // A gateway of its own each time, so no connection from before is reused.
        TestGateway gateway(c.scheme);
        gateway.set_responder([](const test::RecordedRequest&) { return Reply{.body = "{}"}; });
        const ScopedEnv trust("SSL_CERT_FILE", gateway.ca_file());
        const ScopedEnv proxied(c.variable, proxy.url());
        const std::size_t before = proxy.requests().size();

        const PostResult result = Post{.url = gateway_url(gateway)}.run();
        ASSERT_TRUE((result).ok()) << describe(result);
        const auto requests = proxy.requests();
        ASSERT_EQ(requests.size(), before + 1);
        if (c.scheme == TestGateway::Scheme::http) {
            // Forwarded: the gateway gets it with the proxy's mark on it.
            EXPECT_EQ(requests.back(), "POST " + gateway_url(gateway));
            EXPECT_TRUE(gateway.requests().back().header("Via").has_value());
        } else {
            EXPECT_EQ(requests.back(), "CONNECT 127.0.0.1:" + std::to_string(gateway.port()));
        }
    }
}

TEST(ThroughAProxyTest, NoProxyAndTheCgiRuleGoDirect) {
    const ProxyEnvironment clean;
    TestProxy proxy;
    TestGateway gateway;
    gateway.set_responder([](const test::RecordedRequest&) { return Reply{.body = "{}"}; });
    const ScopedEnv proxied("HTTP_PROXY", proxy.url());
    {
        const ScopedEnv direct("NO_PROXY", "127.0.0.1");
        EXPECT_TRUE(Post{.url = gateway_url(gateway)}.run().ok());
    }
    {
        const ScopedEnv direct("no_proxy", "localhost, 127.0.0.0/8");
        EXPECT_TRUE(Post{.url = gateway_url(gateway)}.run().ok());
    }
    {
        const ScopedEnv cgi("REQUEST_METHOD", "POST");
        EXPECT_TRUE(Post{.url = gateway_url(gateway)}.run().ok());
    }
    EXPECT_THAT(proxy.requests(), IsEmpty());
    EXPECT_EQ(gateway.requests().size(), 3u);
}

TEST(ThroughAProxyTest, CredentialsAreSentAndNeverEchoed) {
    const ProxyEnvironment clean;
    TestProxy proxy({.user = "proxyuser", .password = "proxy-secret-77"});
    TestGateway http;
    TestGateway https(TestGateway::Scheme::https);
    for (TestGateway* gateway : {&http, &https}) {
        gateway->set_responder([](const test::RecordedRequest&) { return Reply{.body = "{}"}; });
    }
    const ScopedEnv trust("SSL_CERT_FILE", https.ca_file());
    {
        const ScopedEnv proxied("http_proxy", proxy.url_with_credentials());
        const ScopedEnv tunnelled("https_proxy", proxy.url_with_credentials());
        for (TestGateway* gateway : {&http, &https}) {
            const PostResult result = Post{.url = gateway_url(*gateway)}.run();
            ASSERT_TRUE((result).ok()) << describe(result);
            EXPECT_EQ((*result).status, 200);
        }
        // The credentials are the proxy's, never the gateway's.
        EXPECT_FALSE(http.requests().back().header("Proxy-Authorization").has_value());
    }
    // A wrong password: over HTTPS the tunnel is refused; a proxy that cannot be reached
    // fails the call; neither message holds the credentials.
    const std::string wrong = "http://proxyuser:wrong-secret-88@127.0.0.1:" + std::to_string(proxy.port());
    const std::string unreachable = "http://proxyuser:proxy-secret-77@127.0.0.1:1";
    for (const std::string& proxy_url : {wrong, unreachable}) {
        const ScopedEnv tunnelled("https_proxy", proxy_url);
        const PostResult result = Post{.url = gateway_url(https)}.run();
        const auto* failure = (result ? nullptr : &result.error());
        ASSERT_NE(failure, nullptr) << describe(result);
        EXPECT_EQ(failure->stage, Stage::call);
        EXPECT_THAT(failure->message, Not(HasSubstr("secret")));
        EXPECT_THAT(failure->message, Not(HasSubstr("proxyuser")));
    }
}

}  // namespace
}  // namespace vornel::transport
