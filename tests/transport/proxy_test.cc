// Which proxy a post takes, by the environment variables Unix programs share, and posts
// through a real proxy (tinyproxy): forwarded over HTTP, tunnelled for HTTPS.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "support/private_hosts.h"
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
using vornel::testing::MapEnvironment;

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
        EXPECT_EQ(settings.http.url, c.http);
        EXPECT_EQ(settings.https.url, c.https);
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
        // Blanks separate entries as commas do, as libcurl has always read them.
        {"other.example gateway.example", "gateway.example", 443, true},
        {"other.example\tgateway.example", "gateway.example", 443, true},
        {"localhost 127.0.0.1", "127.0.0.1", 80, true},
        {"gateway.example:443", "gateway.example", 443, true},
        {"gateway.example:8443", "gateway.example", 443, false},
        {"127.0.0.1", "127.0.0.1", 80, true},
        {"127.0.0.1", "127.0.0.2", 80, false},
        {"127.0.0.1:8080", "127.0.0.1", 80, false},
        {"10.0.0.0/8", "10.1.2.3", 80, true},
        {"10.0.0.0/8", "11.1.2.3", 80, false},
        {"192.168.1.0/25", "192.168.1.200", 80, false},
        // Blocks that end inside a byte: the partial byte decides at both edges.
        {"172.16.0.0/12", "172.16.0.1", 80, true},
        {"172.16.0.0/12", "172.31.255.255", 80, true},
        {"172.16.0.0/12", "172.32.0.0", 80, false},
        {"172.16.0.0/12", "172.15.255.255", 80, false},
        {"10.1.16.0/20", "10.1.31.255", 80, true},
        {"10.1.16.0/20", "10.1.32.0", 80, false},
        {"10.1.16.0/20", "10.1.15.255", 80, false},
        {"fd00::/7", "fc00::1", 80, true},
        {"fd00::/7", "fe00::1", 80, false},
        {"::1", "::1", 80, true},
        {"[::1]:80", "::1", 80, true},
        {"fd00::/8", "fd12::1", 80, true},
        {"1", "10.0.0.1", 80, false},  // a domain never matches an address
        // A host is the address the resolver reads it as, however it is written.
        {"10.0.0.0/8", "10.1", 80, true},
        {"10.0.0.0/8", "167772161", 80, true},
        {"10.0.0.0/8", "0xa.0.0.1", 80, true},
        {"10.0.0.0/8", "012.0.0.1", 80, true},
        {"10.0.0.0/8", "0xb.0.0.1", 80, false},
        {"10.0.0.1", "10.0.1", 80, true},
        {"10.0.0.1", "0XA.0.0.01", 80, true},
        {"1", "10.1", 80, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.no_proxy + "\" for " + c.host + ":" + std::to_string(c.port));
        EXPECT_EQ(bypasses_proxy(c.no_proxy, c.host, c.port), c.bypassed);
    }
}

Target target_for(const std::string& url) {
    auto target = transport_test::target_of(url);
    EXPECT_TRUE(target.ok()) << url;
    return target ? *target : Target{};
}

TEST(ChooseProxyTest, LoopbackIsNeverProxied) {
    ProxySettings settings;
    settings.http = {"http://proxy.example:3128", "http_proxy"};
    settings.https = {"http://proxy.example:3128", "https_proxy"};
    struct Case {
        std::string url;
        bool proxied;
    };
    const Case cases[] = {
        {"http://localhost:8080/v1", false},
        {"https://LocalHost/v1", false},
        {"http://localhost./v1", false},
        {"http://127.0.0.1:8080/v1", false},
        {"http://127.255.255.254/v1", false},
        {"http://[::1]:8080/v1", false},
        {"http://[::ffff:127.0.0.1]/v1", false},
        // Written as the resolver (and so libcurl) still reads as loopback.
        {"http://127.1/v1", false},
        {"http://127.0.1:8080/v1", false},
        {"http://2130706433/v1", false},
        {"http://0x7f.0.0.1/v1", false},
        {"http://0X7F.0.0.1/v1", false},
        {"http://0177.0.0.1/v1", false},
        {"http://0x7f000001/v1", false},
        {"http://017700000001/v1", false},
        {"http://127.16777215/v1", false},
        {"http://0x7f.1/v1", false},
        {"http://128.1/v1", true},
        {"http://0x80.0.0.1/v1", true},
        {"http://2147483649/v1", true},
        {"http://4294967295/v1", true},
        // Not numbers as the resolver reads them, so names that the proxy resolves.
        {"http://0178.0.0.1/v1", true},
        {"http://0x.0.0.1/v1", true},
        {"http://127.0.0.1.1/v1", true},
        {"http://127.0.0.256/v1", true},
        {"http://127.16777216/v1", true},
        {"http://4294967296/v1", true},
        {"http://127.0.0.1./v1", true},
        {"http://128.0.0.1/v1", true},
        {"http://[::2]/v1", true},
        {"http://localhost.example/v1", true},
        {"https://gateway.example/v1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const auto proxy = choose_proxy(settings, target_for(c.url));
        ASSERT_TRUE(proxy.ok()) << proxy.error().message;
        EXPECT_EQ(*proxy, c.proxied ? "http://proxy.example:3128" : "");
    }
}

TEST(ChooseProxyTest, TakesOnlyProxyUrlsTheLibraryReadsAsTheyAre) {
    struct Case {
        std::string proxy;
        std::string handed_on;  // empty when refused
    };
    const Case cases[] = {
        {"http://proxy.example:3128", "http://proxy.example:3128"},
        {"HTTPS://proxy.example", "HTTPS://proxy.example"},
        {"http://proxy.example:3128/", "http://proxy.example:3128/"},
        // Without a scheme a proxy is plain HTTP, as every Unix client takes it.
        {"proxy.example:3128", "http://proxy.example:3128"},
        {"http://10.0.0.1:8080", "http://10.0.0.1:8080"},
        {"http://[fd00::1]:8080", "http://[fd00::1]:8080"},
        {"http://us%2Fer:p%40ss%23w%3Fo%20rd@proxy.example:3128", "http://us%2Fer:p%40ss%23w%3Fo%20rd@proxy.example:3128"},
        {"http://DOMAIN%5Cuser:pass@proxy.example", "http://DOMAIN%5Cuser:pass@proxy.example"},
        {"http://proxy.example:0", ""},
        {"http://proxy.example:65536", ""},
        {"http://proxy.example:", ""},
        {"http://proxy.example/path", ""},
        {"http://proxy.example?x", ""},
        {"http://[fd00::1", ""},
        {"http://", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proxy);
        ProxySettings settings;
        settings.https = {c.proxy, "https_proxy"};
        const auto proxy = choose_proxy(settings, target_for("https://gateway.example/v1"));
        if (c.proxy.empty()) {
            ASSERT_TRUE(proxy.ok());
            EXPECT_EQ(*proxy, "");
        } else if (c.handed_on.empty()) {
            ASSERT_FALSE(proxy.ok()) << *proxy;
            EXPECT_EQ(proxy.error().stage, Stage::call);
            EXPECT_EQ(proxy.error().message, "the proxy in https_proxy is not a valid URL");
        } else {
            ASSERT_TRUE(proxy.ok()) << proxy.error().message;
            EXPECT_EQ(*proxy, c.handed_on);
        }
    }
    ProxySettings socks;
    socks.http = {"socks5://proxy.example:1080", "ALL_PROXY"};
    const auto refused = choose_proxy(socks, target_for("http://gateway.example/v1"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "the proxy in ALL_PROXY is not an http or https URL");
}

// Credentials that hold a character the URL syntax gives a meaning to must be escaped;
// the library, handed them raw, quotes the whole URL in its complaint. The worker
// refuses such a URL itself, naming only the variable.
TEST(ChooseProxyTest, AProxyUrlThatDoesNotParseIsRefusedWithoutItsSecret) {
    const std::string secret = "s3cr3t";
    for (const char* special : {"/", "?", "#", "@", " ", "%zz", "%0a"}) {
        for (const bool in_password : {false, true}) {
            for (const char* scheme : {"http://", "https://", ""}) {
                const std::string user = in_password ? "user" : "us" + std::string(special) + secret;
                const std::string password = in_password ? "pa" + std::string(special) + secret : secret;
                const std::string url = scheme + user + ":" + password + "@proxy.example:3128";
                SCOPED_TRACE(url);
                ProxySettings settings;
                settings.https = {url, "HTTPS_PROXY"};
                const auto proxy = choose_proxy(settings, target_for("https://gateway.example/v1"));
                ASSERT_FALSE(proxy.ok()) << *proxy;
                EXPECT_EQ(proxy.error().message, "the proxy in HTTPS_PROXY is not a valid URL");
            }
        }
    }
}

TEST(ChooseProxyTest, ProxySecretsCoverTheUrlTheCredentialsAndTheirDecodedForms) {
    EXPECT_THAT(proxy_secrets("http://DOMAIN%5Cuser:p%40ss@proxy.example:3128"),
                ::testing::UnorderedElementsAre("http://DOMAIN%5Cuser:p%40ss@proxy.example:3128",
                                                "http://DOMAIN\\user:p@ss@proxy.example:3128",
                                                "DOMAIN%5Cuser:p%40ss", "DOMAIN\\user:p@ss", "DOMAIN%5Cuser",
                                                "DOMAIN\\user", "p%40ss", "p@ss"));
    // Split as a lenient reader would, also where the URL does not parse.
    EXPECT_THAT(proxy_secrets("user:pa/ss@proxy.example"),
                ::testing::UnorderedElementsAre("user:pa/ss@proxy.example", "user:pa/ss", "user", "pa/ss"));
    EXPECT_THAT(proxy_secrets("http://proxy.example:3128"),
                ::testing::ElementsAre("http://proxy.example:3128"));
}

// Loopback is never proxied, so the gateway behind the proxy goes by a name that looks
// remote and resolves to it only in this process's own view of /etc/hosts.
class ThroughAProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = test::resolve_remote_name(); !why.empty()) {
            GTEST_SKIP() << "no private name for the gateway behind the proxy: " << why;
        }
    }
    static std::string gateway_url(const TestGateway& gateway) {
        return gateway.base_url_as(test::remote_name) + "/v1/chat/completions";
    }
    static std::string authority(const TestGateway& gateway) {
        return std::string(test::remote_name) + ":" + std::to_string(gateway.port());
    }
};

TEST_F(ThroughAProxyTest, EachVariableSendsItsSchemeThroughTheProxy) {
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
        const std::size_t before = proxy.requests().size();

        const PostResult result =
            Post{.url = gateway_url(gateway),
                 .environment = {{"SSL_CERT_FILE", gateway.ca_file()}, {c.variable, proxy.url()}}}
                .run();
        ASSERT_TRUE((result).ok()) << describe(result);
        const auto requests = proxy.requests();
        ASSERT_EQ(requests.size(), before + 1);
        if (c.scheme == TestGateway::Scheme::http) {
            // Forwarded: the gateway gets it with the proxy's mark on it.
            EXPECT_EQ(requests.back(), "POST " + gateway_url(gateway));
            EXPECT_TRUE(gateway.requests().back().header("Via").has_value());
        } else {
            EXPECT_EQ(requests.back(), "CONNECT " + authority(gateway));
        }
    }
}

TEST_F(ThroughAProxyTest, NoProxyLoopbackAndTheCgiRuleGoDirect) {
    TestProxy proxy;
    TestGateway gateway;
    gateway.set_responder([](const test::RecordedRequest&) { return Reply{.body = "{}"}; });
    const std::string proxied = proxy.url();
    const MapEnvironment directs[] = {
        {{"HTTP_PROXY", proxied}, {"NO_PROXY", std::string(test::remote_name)}},
        {{"HTTP_PROXY", proxied}, {"no_proxy", "localhost .vornel.test"}},
        {{"HTTP_PROXY", proxied}, {"REQUEST_METHOD", "POST"}},
    };
    for (const MapEnvironment& direct : directs) {
        EXPECT_TRUE((Post{.url = gateway_url(gateway), .environment = direct}.run().ok()));
    }
    // The machine itself, by any of its names.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        const Post call{.url = gateway.base_url_as(host) + "/v1/chat/completions",
                        .environment = {{"HTTP_PROXY", proxied}}};
        EXPECT_TRUE(call.run().ok()) << host;
    }
    EXPECT_THAT(proxy.requests(), IsEmpty());
    EXPECT_EQ(gateway.requests().size(), 5u);
}

TEST_F(ThroughAProxyTest, CredentialsAreSentAndNeverEchoed) {
    TestProxy proxy({.user = "proxyuser", .password = "proxy-secret-77"});
    TestGateway http;
    TestGateway https(TestGateway::Scheme::https);
    for (TestGateway* gateway : {&http, &https}) {
        gateway->set_responder([](const test::RecordedRequest&) { return Reply{.body = "{}"}; });
    }
    {
        const MapEnvironment proxied{{"SSL_CERT_FILE", https.ca_file()},
                                     {"http_proxy", proxy.url_with_credentials()},
                                     {"https_proxy", proxy.url_with_credentials()}};
        for (TestGateway* gateway : {&http, &https}) {
            const PostResult result = Post{.url = gateway_url(*gateway), .environment = proxied}.run();
            ASSERT_TRUE((result).ok()) << describe(result);
            EXPECT_EQ((*result).status, 200);
        }
        // The credentials are the proxy's, never the gateway's.
        EXPECT_FALSE(http.requests().back().header("Proxy-Authorization").has_value());
    }
    // A wrong password: over HTTPS the tunnel is refused; a proxy that cannot be reached
    // fails the call; a URL that does not parse is refused before anything is sent.
    // None of the messages holds the credentials.
    const std::string port = std::to_string(proxy.port());
    for (const std::string& proxy_url : {"http://proxyuser:wrong-secret-88@127.0.0.1:" + port,
                                         std::string("http://proxyuser:proxy-secret-77@127.0.0.1:1"),
                                         "http://proxyuser:proxy/secret-77@127.0.0.1:" + port,
                                         "proxyuser:proxy?secret-77@127.0.0.1:" + port}) {
        SCOPED_TRACE(proxy_url);
        const PostResult result =
            Post{.url = gateway_url(https),
                 .environment = {{"SSL_CERT_FILE", https.ca_file()}, {"https_proxy", proxy_url}}}
                .run();
        const auto* failure = (result ? nullptr : &result.error());
        ASSERT_NE(failure, nullptr) << describe(result);
        EXPECT_EQ(failure->stage, Stage::call);
        EXPECT_THAT(failure->message, Not(HasSubstr("secret")));
        EXPECT_THAT(failure->message, Not(HasSubstr("proxyuser")));
    }
}

}  // namespace
}  // namespace vornel::transport
