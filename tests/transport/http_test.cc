// post() against a real loopback gateway: what goes on the wire, what comes back, and
// at which stage each kind of failure is reported.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "support/test_gateway.h"
#include "hashed_directory.h"
#include "raw_listener.h"
#include "test_support.h"
#include "transport/http.h"

namespace vornel::transport {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using test::Reply;
using test::TestGateway;
using transport_test::describe;
using transport_test::gateway_headers;
using transport_test::gateway_body_limit;
using transport_test::HashedDirectory;
using transport_test::Post;
using transport_test::RawListener;
using transport_test::read_request;
using transport_test::write_all;
using vornel::testing::MapEnvironment;

std::string gateway_url(const TestGateway& gateway) {
    return gateway.base_url() + "/v1/chat/completions";
}

const PostReply& expect_reply(const PostResult& result) {
    static const PostReply none;
    EXPECT_TRUE((result).ok()) << describe(result);
    const auto* reply = (result ? &*result : nullptr);
    return reply != nullptr ? *reply : none;
}

const PostFailure& expect_failure(const PostResult& result, Stage stage) {
    static const PostFailure none{Stage::request, "<no failure>"};
    EXPECT_TRUE(!(result).ok()) << describe(result);
    const auto* failure = (result ? nullptr : &result.error());
    if (failure == nullptr) return none;
    EXPECT_EQ(failure->stage, stage) << failure->message;
    return *failure;
}

using PostTest = ::testing::Test;

TEST_F(PostTest, SendsExactlyTheGivenHeadersAndBody) {
    std::string received;
    RawListener listener([&](int fd) {
        received = read_request(fd);
        write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
    });
    // Large enough that libcurl would ask for "100-continue" if it were allowed to.
    const std::string body(2 * 1024 * 1024, 'x');
    const std::string url = listener.url("/v1/chat/completions");
    const PostResult result = Post{.url = url, .body = body}.run();

    EXPECT_EQ(expect_reply(result).body, "{}");
    const std::string port = url.substr(17, url.find('/', 17) - 17);
    EXPECT_EQ(received, "POST /v1/chat/completions HTTP/1.1\r\n"
                        "Host: 127.0.0.1:" + port + "\r\n"
                        "Authorization: Bearer test-token\r\n"
                        "Content-Type: application/json\r\n"
                        "Content-Length: 2097152\r\n"
                        "\r\n" + body);
}

TEST_F(PostTest, AddsNoHeaderTheCallerLeftOut) {
    TestGateway gateway;
    gateway.enqueue({.body = "{}"});
    const PostResult result =
        Post{.url = gateway_url(gateway), .headers = {{"Authorization", "Bearer t"}}, .body = ""}
            .run();

    EXPECT_EQ(expect_reply(result).status, 200);
    ASSERT_EQ(gateway.requests().size(), 1u);
    const auto request = gateway.requests()[0];
    std::vector<std::string> names;
    for (const auto& [name, value] : request.headers) names.push_back(name);
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("Host", "Authorization", "Content-Length"));
    EXPECT_EQ(request.header("Content-Length"), "0");
}

TEST_F(PostTest, HandsBackEveryStatusWithItsBodyAndFollowsNoRedirect) {
    struct Case {
        int status;
        std::string body;
        test::HeaderList headers;
    };
    const Case cases[] = {
        {200, R"({"choices":[]})", {}},
        {201, "created", {}},
        {204, "", {}},
        {302, "moved", {{"Location", "/elsewhere"}}},
        {307, "moved", {{"Location", "http://127.0.0.1:1/"}}},
        {401, R"({"error":{"message":"bad token"}})", {}},
        {404, "not here", {}},
        {500, "", {}},
        {503, "busy", {{"Retry-After", "1"}}},
    };
    TestGateway gateway;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        gateway.enqueue({.status = c.status, .body = c.body, .headers = c.headers});
        const PostResult result = Post{.url = gateway_url(gateway)}.run();
        const PostReply& reply = expect_reply(result);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
    }
    EXPECT_EQ(gateway.requests().size(), std::size(cases));
}

TEST_F(PostTest, CutsTheBodyAtTheLimitWithoutAnError) {
    struct Case {
        std::size_t body_size;
        std::size_t max_body;
        int status;
    };
    const Case cases[] = {
        {10, 100, 200},
        {100, 100, 200},
        {101, 100, 200},
        {100000, 1000, 502},  // the cut applies whatever the status
        {1000, 0, 200},
        {gateway_body_limit + 1, gateway_body_limit, 200},
        {gateway_body_limit + 3000000, gateway_body_limit, 200},
    };
    TestGateway gateway;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.body_size) + " bytes cut at " + std::to_string(c.max_body));
        std::string body(c.body_size, '\0');
        for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
        gateway.enqueue({.status = c.status, .body = body});
        const PostResult result = Post{.url = gateway_url(gateway), .max_body = c.max_body}.run();
        const PostReply& reply = expect_reply(result);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body.size(), std::min(c.body_size, c.max_body));
        EXPECT_TRUE(reply.body == body.substr(0, c.max_body));
    }
}

// A failure before the reply's head is in belongs to the call; once the head is in,
// to reading, even when not one byte of the body follows. Each case ends by itself, at
// the post's deadline or when the gateway drops the connection.
TEST_F(PostTest, FailuresAreSortedByWhetherTheHeadArrived) {
    struct Case {
        const char* what;
        Reply reply;
        std::chrono::milliseconds timeout;
        Stage stage;
        const char* words;  // in the client's message
    };
    const std::string body(1000, 'b');
    const Case cases[] = {
        {"deadline before the head", {.body = "{}", .delay = 5s}, 200ms, Stage::call, "Timeout"},
        {"deadline after the head, before any body", {.body = body, .send_only = 0, .stall = 5s}, 300ms,
         Stage::read, "Timeout"},
        {"deadline mid-body", {.body = body, .send_only = 100, .stall = 5s}, 300ms, Stage::read, "Timeout"},
        {"dropped after the head, before any body", {.body = body, .send_only = 0}, 5000ms, Stage::read, ""},
        {"dropped mid-body", {.body = body, .send_only = 100}, 5000ms, Stage::read, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestGateway gateway;
        gateway.enqueue(c.reply);
        const PostResult result = Post{.url = gateway_url(gateway), .timeout = c.timeout}.run();
        EXPECT_THAT(expect_failure(result, c.stage).message, HasSubstr(c.words));
        // The next call opens a fresh connection and succeeds.
        gateway.enqueue({.body = "{}"});
        EXPECT_EQ(expect_reply(Post{.url = gateway_url(gateway)}.run()).body, "{}");
    }
}

TEST_F(PostTest, DeadlineAlreadyPassedSendsNothing) {
    TestGateway gateway;
    gateway.enqueue({.body = "{}"});
    const PostResult result = Post{.url = gateway_url(gateway), .timeout = -1ms}.run();
    expect_failure(result, Stage::call);
    EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(PostTest, RefusedConnectionFailsTheCallWithoutEchoingSecrets) {
    int port = 0;
    {
        TestGateway closed;
        port = closed.port();
    }
    const std::string url =
        "http://gateway-user:url-password@127.0.0.1:" + std::to_string(port) + "/v1";
    const PostResult result =
        Post{.url = url, .headers = gateway_headers("sk-secret-token")}.run();
    EXPECT_THAT(expect_failure(result, Stage::call).message,
                AllOf(HasSubstr("connect"), Not(HasSubstr("url-password")),
                      Not(HasSubstr("sk-secret-token")), Not(HasSubstr("gateway-user"))));
}

TEST_F(PostTest, ReusesOneConnectionForSequentialPosts) {
    for (auto scheme : {TestGateway::Scheme::http, TestGateway::Scheme::https}) {
        TestGateway gateway(scheme);
        SCOPED_TRACE(gateway.base_url());
        const MapEnvironment trust{{"SSL_CERT_FILE", gateway.ca_file()}};
        gateway.set_responder([](const test::RecordedRequest& request) {
            return Reply{.body = request.body};
        });
        for (int i = 0; i < 50; ++i) {
            const std::string body = R"({"call":)" + std::to_string(i) + "}";
            ASSERT_EQ(expect_reply(Post{.url = gateway_url(gateway), .body = body, .environment = trust}.run()).body,
                      body);
        }
        EXPECT_EQ(gateway.connections(), 1);
        EXPECT_EQ(gateway.handshakes(), scheme == TestGateway::Scheme::https ? 1 : 0);
    }
}

TEST_F(PostTest, ARequestIsNeverSentTwice) {
    // The gateway reads the request and closes the connection without a word, as a load
    // balancer does at its idle timeout while the model is still thinking. On a reused
    // connection libcurl would send the same request again on a fresh one.
    for (auto scheme : {TestGateway::Scheme::http, TestGateway::Scheme::https}) {
        for (const std::size_t body_size : {std::size_t{20}, std::size_t{1} << 20}) {
            TestGateway gateway(scheme);
            SCOPED_TRACE(gateway.base_url() + " with a body of " + std::to_string(body_size));
            const Post call{.url = gateway_url(gateway),
                            .body = std::string(body_size, 'x'),
                            .environment = {{"SSL_CERT_FILE", gateway.ca_file()}}};
            gateway.enqueue({.body = "first"});
            gateway.enqueue({.drop = true});
            gateway.enqueue({.body = "third"});

            EXPECT_EQ(expect_reply(call.run()).body, "first");
            EXPECT_THAT(expect_failure(call.run(), Stage::call).message,
                        HasSubstr("the request is not sent again"));
            EXPECT_EQ(expect_reply(call.run()).body, "third");

            const auto requests = gateway.requests();
            ASSERT_EQ(requests.size(), 3u);
            EXPECT_EQ(requests[1].body.size(), body_size);
            EXPECT_EQ(requests[1].connection, 1);
            EXPECT_EQ(requests[2].connection, 2);
        }
    }
}

// Gateways close kept-alive connections that sit idle; a call that picks one up as the
// gateway closes it fails for nothing. The pool retires a connection idle for 4 s, or a
// second before the timeout the gateway announces, whichever comes first.
TEST_F(PostTest, RetiresIdleConnectionsBeforeTheGatewayDoes) {
    struct Case {
        std::chrono::seconds announced;
        std::chrono::milliseconds idle;
        int connections;  // after three calls, the pause before the second
    };
    const Case cases[] = {
        {60s, 0ms, 1},      // calls in a row share one connection
        {60s, 3500ms, 1},   // within the pool's own limit
        {60s, 4300ms, 2},   // past it, though the gateway would still keep it
        {2s, 300ms, 1},     // within a second of the announced timeout
        {2s, 1300ms, 2},    // past that, though the gateway has not closed it yet
        {1s, 0ms, 3},       // too short to be worth keeping at all
    };
    for (auto scheme : {TestGateway::Scheme::http, TestGateway::Scheme::https}) {
        for (const Case& c : cases) {
            TestGateway gateway(scheme, false, c.announced);
            SCOPED_TRACE(gateway.base_url() + " announcing " + std::to_string(c.announced.count()) + " s, idle " +
                         std::to_string(c.idle.count()) + " ms");
            gateway.set_responder([](const test::RecordedRequest&) { return Reply{.body = "{}"}; });
            const Post call{.url = gateway_url(gateway), .environment = {{"SSL_CERT_FILE", gateway.ca_file()}}};
            expect_reply(call.run());
            std::this_thread::sleep_for(c.idle);
            expect_reply(call.run());
            expect_reply(call.run());
            EXPECT_EQ(gateway.connections(), c.connections);
        }
    }
}

// A connection the gateway closed while the pool held it is found closed before anything
// is sent on it, and replaced: the call succeeds and is sent once. Small bodies matter
// most: libcurl hands them over together with the request head.
TEST_F(PostTest, AConnectionClosedWhileIdleIsReplaced) {
    for (auto scheme : {TestGateway::Scheme::http, TestGateway::Scheme::https}) {
        for (const std::size_t body_size : {std::size_t{20}, std::size_t{1} << 20}) {
            TestGateway gateway(scheme);
            SCOPED_TRACE(gateway.base_url() + " with a body of " + std::to_string(body_size));
            gateway.set_responder([](const test::RecordedRequest&) { return Reply{.body = "{}"}; });
            const Post call{.url = gateway_url(gateway),
                            .body = std::string(body_size, 'x'),
                            .environment = {{"SSL_CERT_FILE", gateway.ca_file()}}};
            expect_reply(call.run());
            gateway.drop_connections();
            std::this_thread::sleep_for(100ms);  // the FIN reaches the client's socket
            expect_reply(call.run());
            const auto requests = gateway.requests();
            ASSERT_EQ(requests.size(), 2u);
            EXPECT_EQ(requests[1].connection, 2);
            EXPECT_EQ(requests[1].body.size(), body_size);
        }
    }
}

TEST_F(PostTest, AFreshConnectionClosedWithoutAReplyFailsTheCall) {
    TestGateway gateway;
    gateway.enqueue({.drop = true});
    expect_failure(Post{.url = gateway_url(gateway)}.run(), Stage::call);
    EXPECT_EQ(gateway.requests().size(), 1u);
}

TEST_F(PostTest, OverlappingPostsEachGetTheirOwnReply) {
    TestGateway gateway;
    gateway.set_responder([](const test::RecordedRequest& request) {
        return Reply{.body = request.body};
    });
    constexpr int threads_count = 4;
    constexpr int posts_each = 10;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threads_count; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < posts_each; ++i) {
                const std::string body = std::to_string(t) + "/" + std::to_string(i);
                const PostResult result = Post{.url = gateway_url(gateway), .body = body}.run();
                const auto* reply = (result ? &*result : nullptr);
                if (reply == nullptr || reply->body != body) ++mismatches;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(gateway.requests().size(), std::size_t{threads_count * posts_each});
    // Connections are kept with their handles; no more are opened than posts overlap.
    EXPECT_LE(gateway.connections(), threads_count);
}

TEST_F(PostTest, TrustsAnAuthorityOnlyWhenNamedInTheEnvironment) {
    TestGateway gateway(TestGateway::Scheme::https);
    gateway.set_responder([](const test::RecordedRequest&) { return Reply{.body = "{}"}; });
    Post call{.url = gateway_url(gateway)};
    EXPECT_THAT(expect_failure(call.run(), Stage::call).message, HasSubstr("certificate"));
    call.environment.set("SSL_CERT_FILE", gateway.ca_file());
    EXPECT_EQ(expect_reply(call.run()).status, 200);
    // Read again on every call: trust taken back is gone for the next call.
    call.environment.unset("SSL_CERT_FILE");
    expect_failure(call.run(), Stage::call);
    EXPECT_EQ(gateway.requests().size(), 1u);
}

TEST_F(PostTest, PrivateAuthoritiesFromAFileAndADirectoryAddUp) {
    TestGateway by_file(TestGateway::Scheme::https);
    TestGateway by_dir(TestGateway::Scheme::https);
    for (TestGateway* gateway : {&by_file, &by_dir}) {
        gateway->set_responder([](const test::RecordedRequest&) { return Reply{.body = "{}"}; });
    }
    const HashedDirectory directory({&by_dir});
    struct Case {
        bool file, dir;
    };
    for (const Case c : {Case{true, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(std::string(c.file ? "SSL_CERT_FILE " : "") + (c.dir ? "SSL_CERT_DIR" : ""));
        MapEnvironment trust;
        if (c.file) trust.set("SSL_CERT_FILE", by_file.ca_file());
        if (c.dir) trust.set("SSL_CERT_DIR", directory.path());
        const PostResult to_file = Post{.url = gateway_url(by_file), .environment = trust}.run();
        const PostResult to_dir = Post{.url = gateway_url(by_dir), .environment = trust}.run();
        EXPECT_EQ((to_file).ok(), c.file) << describe(to_file);
        EXPECT_EQ((to_dir).ok(), c.dir) << describe(to_dir);
    }
}

TEST_F(PostTest, TrustSettingsThatCannotBeReadFailClosed) {
    TestGateway gateway(TestGateway::Scheme::https);
    gateway.set_responder([](const test::RecordedRequest&) { return Reply{.body = "{}"}; });
    const std::string file = gateway.ca_file();
    const std::string folder = std::filesystem::path(file).parent_path().string();
    struct Case {
        const char* variable;
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {"SSL_CERT_FILE", folder + "/missing.pem", "read SSL_CERT_FILE " + folder + "/missing.pem: No such file or directory"},
        {"SSL_CERT_FILE", folder, "read SSL_CERT_FILE " + folder + ": Is a directory"},
        {"SSL_CERT_DIR", folder + "/missing", "read SSL_CERT_DIR " + folder + "/missing: No such file or directory"},
        {"SSL_CERT_DIR", file, "read SSL_CERT_DIR " + file + ": Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        const Post call{.url = gateway_url(gateway), .environment = {{c.variable, c.path}}};
        EXPECT_EQ(expect_failure(call.run(), Stage::call).message, c.message);
    }
    // Fails also where the other setting would have been trust enough.
    expect_failure(Post{.url = gateway_url(gateway),
                        .environment = {{"SSL_CERT_FILE", file}, {"SSL_CERT_DIR", folder + "/missing"}}}
                       .run(),
                   Stage::call);
    EXPECT_TRUE(gateway.requests().empty());

    // Plain HTTP has no use for authorities and does not read them.
    TestGateway plain;
    plain.set_responder([](const test::RecordedRequest&) { return Reply{.body = "{}"}; });
    const Post call{.url = gateway_url(plain),
                    .environment = {{"SSL_CERT_FILE", cases[0].path}, {"SSL_CERT_DIR", cases[2].path}}};
    EXPECT_EQ(expect_reply(call.run()).status, 200);
}

TEST_F(PostTest, RefusesHeaderValuesThatWouldBreakTheRequest) {
    TestGateway gateway;
    gateway.set_responder([](const test::RecordedRequest&) { return Reply{.body = "{}"}; });
    using namespace std::string_literals;
    for (const std::string& bad : {"\r"s, "\n"s, "\r\nX-Injected: 1"s, "\0"s, "\x01"s, "\x7f"s}) {
        const std::string value = "Bearer secret-token" + bad;
        SCOPED_TRACE(::testing::PrintToString(value));
        const PostResult result =
            Post{.url = gateway_url(gateway), .headers = {{"Authorization", value}}}.run();
        EXPECT_EQ(expect_failure(result, Stage::call).message,
                  R"(invalid header field value for "Authorization")");
    }
    {
        const PostResult result =
            Post{.url = gateway_url(gateway), .headers = {{"Bad Name", "v"}}}.run();
        EXPECT_THAT(expect_failure(result, Stage::call).message,
                    HasSubstr(R"(invalid header field name "Bad Name")"));
    }
    EXPECT_TRUE(gateway.requests().empty());

    // A tab is ordinary white space in a value.
    const PostResult result =
        Post{.url = gateway_url(gateway), .headers = {{"X-Note", "a\tb"}}}.run();
    EXPECT_EQ(expect_reply(result).status, 200);
    ASSERT_EQ(gateway.requests().size(), 1u);
    EXPECT_EQ(gateway.requests()[0].header("X-Note"), "a\tb");
}

// Relays one client connection to the gateway and resets it under the client once the
// client has sent `limit` bytes: for TLS that is mid-body, after the handshake.
void relay_then_reset(int client, int gateway_port, std::size_t limit) {
    const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(gateway_port));
    if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        pollfd ends[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
        char buffer[16384];
        std::size_t relayed = 0;
        while (relayed < limit && ::poll(ends, 2, 5000) > 0) {
            if (ends[0].revents != 0) {
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0) break;
                write_all(upstream, {buffer, static_cast<std::size_t>(n)});
                relayed += static_cast<std::size_t>(n);
            }
            if (ends[1].revents != 0) {
                const ssize_t n = ::read(upstream, buffer, sizeof buffer);
                if (n <= 0) break;
                write_all(client, {buffer, static_cast<std::size_t>(n)});
            }
        }
    }
    ::close(upstream);
    const linger reset{1, 0};  // close with a reset, not an orderly end
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

TEST_F(PostTest, PeerResettingWhileWeSendDoesNotKillTheProcess) {
    for (auto scheme : {TestGateway::Scheme::http, TestGateway::Scheme::https}) {
        TestGateway gateway(scheme);
        SCOPED_TRACE(gateway.base_url());
        // The test process keeps SIGPIPE's default action: a stray one would end it here.
        struct sigaction action {};
        ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &action), 0);
        ASSERT_EQ(action.sa_handler, SIG_DFL);

        const int port = gateway.port();
        RawListener relay([port](int client) { relay_then_reset(client, port, 256 * 1024); });
        const std::string scheme_name = scheme == TestGateway::Scheme::https ? "https" : "http";
        const std::string url = scheme_name + relay.url("/v1").substr(4);
        const PostResult result =
            Post{.url = url, .body = std::string(16 << 20, 'x'), .environment = {{"SSL_CERT_FILE", gateway.ca_file()}}}
                .run();
        expect_failure(result, Stage::call);

        sigset_t blocked, pending;
        pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
        sigpending(&pending);
        EXPECT_FALSE(sigismember(&blocked, SIGPIPE)) << "the caller's signal mask was changed";
        EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << "a SIGPIPE was left for the caller";
    }
}

}  // namespace
}  // namespace vornel::transport
