// vornel-http.so through its C entry points, for what post() cannot show on its own:
// the module keeps to the choices the worker hands it. Every setting comes in the
// request, so these tests read nothing from the environment.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_gateway.h"
#include "support/test_proxy.h"
#include "hashed_directory.h"
#include "raw_listener.h"
#include "test_support.h"
#include "transport/idle_limit.h"
#include "transport/module_abi.h"

namespace vornel::transport {
namespace {

using test::Reply;
using test::TestGateway;
using transport_test::HashedDirectory;
using transport_test::RawListener;

std::string own_program() {
    std::string path(PATH_MAX, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    path.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return path;
}

vornel_http_post_fn module_post() {
    std::string path = own_program();
    path = path.substr(0, path.rfind('/')) + "/" VORNEL_HTTP_MODULE_FILE;
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(module, nullptr) << ::dlerror();
    return module == nullptr ? nullptr
                             : reinterpret_cast<vornel_http_post_fn>(::dlsym(module, VORNEL_HTTP_SYMBOL_POST));
}

extern "C" int append_body(void* context, const char* data, std::size_t size) {
    static_cast<std::string*>(context)->append(data, size);
    return 0;
}

// The worker's own policy, as post() hands it over.
extern "C" long worker_idle_limit_ms(const char* keep_alive) {
    return static_cast<long>(
        idle_limit(keep_alive != nullptr ? std::optional<std::string_view>(keep_alive) : std::nullopt).count());
}

// One call as the worker hands it over, with what came back.
struct ModuleCall {
    std::string url;
    std::string proxy{};
    std::string ca_file{};
    std::string ca_dir{};
    std::string body = "{}";
    long timeout_ms = 5000;

    vornel_http_outcome outcome{};
    std::string reply{};

    ModuleCall& run() {
        static const vornel_http_post_fn post = module_post();
        const vornel_http_header headers[] = {{"Content-Type", "application/json"}};
        vornel_http_request request{};
        request.url = url.c_str();
        request.headers = headers;
        request.header_count = std::size(headers);
        request.body = body.data();
        request.body_size = body.size();
        request.timeout_ms = timeout_ms;
        request.max_body = 1 << 20;
        request.sink = append_body;
        request.sink_context = &reply;
        request.proxy = proxy.c_str();
        request.ca_file = ca_file.empty() ? nullptr : ca_file.c_str();
        request.ca_dir = ca_dir.empty() ? nullptr : ca_dir.c_str();
        request.watch_fd = -1;
        request.idle_limit = worker_idle_limit_ms;
        outcome = {};
        reply.clear();
        if (post != nullptr) post(&request, &outcome);
        return *this;
    }
    std::string describe() const {
        return "stage " + std::to_string(outcome.stage) + ", status " + std::to_string(outcome.status) + ": " +
               outcome.message;
    }
};

std::string gateway_url(const TestGateway& gateway) { return gateway.base_url() + "/v1/chat/completions"; }

// Runs this one test again in a child of its own, started with `environment` and
// nothing else; the child's exit status, or -1 when it could not be started or ended by
// a signal.
int run_in_child(const char* test, std::vector<std::string> environment) {
    // A cross build's test programs run through an emulator (VORNEL_TEST_EMULATOR, its
    // words separated by spaces), and so does this one's child.
    std::vector<std::string> words;
    std::istringstream emulator(VORNEL_TEST_EMULATOR);
    for (std::string word; emulator >> word;) words.push_back(word);
    words.push_back(own_program());
    words.push_back(std::string("--gtest_filter=") + test);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// libcurl, left to itself, applies its own reading of no_proxy on top of the proxy it is
// given; the worker has already applied its own, so the module must not let it. libcurl
// reads the process's environment, so the check runs where no_proxy says every host
// goes direct: in a child started so, this test program itself.
TEST(HttpModule, TakesTheProxyItIsHandedAsFinal) {
    const char* no_proxy = std::getenv("no_proxy");
    if (no_proxy == nullptr || std::string_view(no_proxy) != "*") {
        EXPECT_EQ(run_in_child("HttpModule.TakesTheProxyItIsHandedAsFinal", {"NO_PROXY=*", "no_proxy=*"}), 0);
        return;
    }
    TestGateway gateway;
    gateway.set_responder([](const test::RecordedRequest&) { return Reply{.body = "{}"}; });
    test::TestProxy proxy;

    ModuleCall call{.url = gateway_url(gateway), .proxy = proxy.url()};
    ASSERT_EQ(call.run().outcome.stage, VORNEL_HTTP_DONE) << call.describe();
    EXPECT_EQ(call.outcome.status, 200);
    EXPECT_EQ(proxy.requests().size(), 1u);
}

// libcurl answers the proxy's own challenge, Basic or Digest, for a forwarded request and
// a tunnel alike. A challenge answered is a second request to the proxy, never to the
// gateway: the gateway sees each call once, with its whole body.
TEST(HttpModule, AnswersTheProxysChallengeAndTheGatewaySeesEachCallOnce) {
    if (!test::TestProxy::squid_installed()) GTEST_SKIP() << "squid is not installed (scripts/setup installs it)";
    for (const auto auth : {test::TestProxy::Auth::basic, test::TestProxy::Auth::digest}) {
        test::TestProxy proxy({.user = "proxyuser",
                               .password = "proxy-secret-77",
                               .software = test::TestProxy::Software::squid,
                               .auth = auth});
        for (const auto scheme : {TestGateway::Scheme::http, TestGateway::Scheme::https}) {
            TestGateway gateway(scheme);
            SCOPED_TRACE(std::string(auth == test::TestProxy::Auth::basic ? "Basic, " : "Digest, ") +
                         gateway.base_url());
            gateway.set_responder([](const test::RecordedRequest& request) { return Reply{.body = request.body}; });
            const std::vector<std::string> bodies = {R"({"call":1})", std::string(1 << 20, 'x'), R"({"call":3})"};
            for (const std::string& body : bodies) {
                ModuleCall call{.url = gateway_url(gateway),
                                .proxy = proxy.url_with_credentials(),
                                .ca_file = gateway.ca_file(),
                                .body = body};
                ASSERT_EQ(call.run().outcome.stage, VORNEL_HTTP_DONE) << call.describe();
                EXPECT_EQ(call.outcome.status, 200);
                EXPECT_TRUE(call.reply == body);
            }
            const auto requests = gateway.requests();
            ASSERT_EQ(requests.size(), bodies.size());
            for (std::size_t i = 0; i < bodies.size(); ++i) EXPECT_TRUE(requests[i].body == bodies[i]) << i;
            EXPECT_FALSE(requests[0].header("Proxy-Authorization").has_value());
        }
    }
}

// A fresh connection that closes once the request is in and before any reply (a gateway
// restarting, a proxy closing the tunnel it just opened) says what a kept-alive one says
// when it does so, directly or through a proxy, over TLS or not.
TEST(HttpModule, AFreshConnectionClosedBeforeAnyReplySaysTheRequestIsNotSentAgain) {
    test::TestProxy proxy;
    for (const auto scheme : {TestGateway::Scheme::http, TestGateway::Scheme::https}) {
        for (const bool proxied : {false, true}) {
            TestGateway gateway(scheme);
            SCOPED_TRACE(gateway.base_url() + (proxied ? " through a proxy" : ""));
            gateway.enqueue({.drop = true});
            ModuleCall call{.url = gateway_url(gateway),
                            .proxy = proxied ? proxy.url() : "",
                            .ca_file = gateway.ca_file()};
            EXPECT_EQ(call.run().outcome.stage, VORNEL_HTTP_FAILED_CALL);
            EXPECT_STREQ(call.outcome.message,
                         "the connection closed after the request was sent and before any reply; "
                         "the request is not sent again");
            EXPECT_EQ(gateway.requests().size(), 1u);
        }
    }
}

// An option libcurl refuses fails the call before anything is sent, naming the option,
// rather than letting the call run without it. A URL longer than libcurl takes any text
// (8 MB) stands in for any refusal: no environment variable can hand the worker one.
TEST(HttpModule, AnOptionLibcurlRefusesFailsTheCallNamingIt) {
    TestGateway gateway;
    gateway.set_responder([](const test::RecordedRequest&) { return Reply{.body = "{}"}; });
    ModuleCall call{.url = gateway_url(gateway) + "?" + std::string(8000001, 'a')};
    EXPECT_EQ(call.run().outcome.stage, VORNEL_HTTP_FAILED_CALL);
    EXPECT_STREQ(call.outcome.message, "set CURLOPT_URL: A libcurl function was given a bad argument");
    EXPECT_TRUE(gateway.requests().empty());
}

// SSL_CERT_DIR is a list of folders, as OpenSSL reads it; every folder listed must be
// there, and a failure names the one that is not, never the whole list.
TEST(HttpModule, TrustFoldersAreAListEachOfWhichMustBeReadable) {
    TestGateway first(TestGateway::Scheme::https);
    TestGateway second(TestGateway::Scheme::https);
    for (TestGateway* gateway : {&first, &second}) {
        gateway->set_responder([](const test::RecordedRequest&) { return Reply{.body = "{}"}; });
    }
    const HashedDirectory first_dir({&first});
    const HashedDirectory second_dir({&second});
    const std::string missing = first_dir.path() + "-missing";
    const std::string both = first_dir.path() + ":" + second_dir.path();

    for (const std::string& list : {both, ":" + both + "::"}) {
        SCOPED_TRACE(list);
        for (const TestGateway* gateway : {&first, &second}) {
            ModuleCall call{.url = gateway_url(*gateway), .ca_dir = list};
            EXPECT_EQ(call.run().outcome.stage, VORNEL_HTTP_DONE) << call.describe();
        }
    }
    struct Case {
        std::string list;
        std::string message;
    };
    const Case cases[] = {
        {missing + ":" + both, "read SSL_CERT_DIR " + missing + ": No such file or directory"},
        {both + ":" + missing, "read SSL_CERT_DIR " + missing + ": No such file or directory"},
        {first_dir.path() + ":" + first.ca_file(), "read SSL_CERT_DIR " + first.ca_file() + ": Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        ModuleCall call{.url = gateway_url(first), .ca_dir = c.list};
        EXPECT_EQ(call.run().outcome.stage, VORNEL_HTTP_FAILED_CALL);
        EXPECT_STREQ(call.outcome.message, c.message.c_str());
    }
    EXPECT_EQ(first.requests().size(), 2u);
    EXPECT_EQ(second.requests().size(), 2u);
}

// Serves one connection over TLS as `gateway` (whose authority the client trusts): reads
// the request's head and small body, writes `reply`, and closes without close_notify, as
// many servers and TLS-inspecting proxies do.
void serve_tls_then_close(int fd, const TestGateway& gateway, const std::string& reply) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    gateway.use_credentials(context);
    SSL* tls = SSL_new(context);
    SSL_set_fd(tls, fd);
    if (SSL_accept(tls) == 1) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n{}") == std::string::npos) {
            const int n = SSL_read(tls, buffer, sizeof buffer);
            if (n <= 0) break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        SSL_write(tls, reply.data(), static_cast<int>(reply.size()));
    }
    SSL_free(tls);  // no SSL_shutdown: the connection just closes
    SSL_CTX_free(context);
}

// A reply that ends where the connection closes is whole, close_notify or not; one that
// declared more than came is cut, and fails.
TEST(HttpModule, AReplyEndedByClosingIsWholeWithoutCloseNotify) {
    const TestGateway gateway(TestGateway::Scheme::https);
    const std::string body = R"({"choices":[]})";
    struct Case {
        const char* what;
        std::string reply;
        int stage;
    };
    const Case cases[] = {
        {"close-delimited", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n" + body, VORNEL_HTTP_DONE},
        {"close-delimited, asked to close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body,
         VORNEL_HTTP_DONE},
        {"declared length not reached", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + body,
         VORNEL_HTTP_FAILED_READ},
        {"last chunk missing", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\ne\r\n" + body + "\r\n",
         VORNEL_HTTP_FAILED_READ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RawListener server([&](int fd) { serve_tls_then_close(fd, gateway, c.reply); });
        ModuleCall call{.url = "https" + server.url("/v1/chat/completions").substr(4), .ca_file = gateway.ca_file()};
        EXPECT_EQ(call.run().outcome.stage, c.stage) << call.describe();
        if (c.stage == VORNEL_HTTP_DONE) {
            EXPECT_EQ(call.outcome.status, 200);
            EXPECT_EQ(call.reply, body);
        }
    }
}

// A 101 that nothing asked for is no reply at all; the call fails at once, at the read
// stage, rather than waiting out its deadline for one.
TEST(HttpModule, AnUnrequestedSwitchOfProtocolsFailsAtOnce) {
    const RawListener server([](int fd) {
        transport_test::read_request(fd);
        transport_test::write_all(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                      "Connection: Upgrade\r\n\r\n");
        char byte;
        while (::read(fd, &byte, 1) > 0) {
        }
    });
    ModuleCall call{.url = server.url("/v1/chat/completions"), .timeout_ms = 10000};
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(call.run().outcome.stage, VORNEL_HTTP_FAILED_READ) << call.describe();
    EXPECT_STREQ(call.outcome.message, "the server switched protocols (101), which the request did not ask for");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

}  // namespace
}  // namespace vornel::transport
