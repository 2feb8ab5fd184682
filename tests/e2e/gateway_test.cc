// The gateway client as the host meets it: the worker posts to the loopback gateway over
// plain HTTP and TLS, and what the transport does (connections kept, the reply cut at
// 4 MiB, failures sorted by stage) shows in the responses. These run against every
// build of the worker, whichever HTTP stack it carries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "child_process.h"
#include "host_lines.h"
#include "support/private_hosts.h"
#include "support/test_gateway.h"
#include "support/test_proxy.h"
#include "worker_process.h"

namespace vornel::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t reply_limit = 4194304;
const std::string saved_reply = tool_call_reply("save_result", "{}");

std::string analyze_line(int id) { return request_line(id, analyze_method, R"({"product":{"id":"p"}})"); }

TEST(GatewayThroughTheWorker, SequentialCallsShareOneConnection) {
    for (auto scheme : {test::TestGateway::Scheme::http, test::TestGateway::Scheme::https}) {
        test::TestGateway gateway(scheme);
        SCOPED_TRACE(gateway.base_url());
        gateway.set_responder([](const test::RecordedRequest&) { return test::Reply{.body = saved_reply}; });
        WorkerRun run = run_worker(analyze_line(1) + analyze_line(2) + analyze_line(3), gateway_env(gateway));
        const auto lines = lines_of(run.out);
        ASSERT_EQ(lines.size(), 3u) << run.out << run.err;
        for (int id = 1; id <= 3; ++id) {
            const std::string start = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":{"productId":"p",)";
            EXPECT_EQ(lines[id - 1].rfind(start, 0), 0u) << lines[id - 1];
        }
        EXPECT_EQ(gateway.requests().size(), 3u);
        EXPECT_EQ(gateway.connections(), 1);
        EXPECT_EQ(gateway.handshakes(), scheme == test::TestGateway::Scheme::https ? 1 : 0);
    }
}

TEST(GatewayThroughTheWorker, AServerThatAsksForAClientCertificateGetsNone) {
    test::TestGateway gateway(test::TestGateway::Scheme::https, /*ask_client_certificate=*/true);
    gateway.enqueue({.body = saved_reply});
    WorkerRun run = run_worker(analyze_line(1), gateway_env(gateway));
    EXPECT_NE(run.out.find(R"("result":)"), std::string::npos) << run.out << run.err;
}

TEST(GatewayThroughTheWorker, FailuresAreSortedByStage) {
    struct Case {
        const char* what;
        test::TestGateway::Scheme scheme;
        bool trusted;
        test::Reply reply;
        std::string prefix;
    };
    const std::string body(1000, 'b');
    const Case cases[] = {
        {"authority not trusted", test::TestGateway::Scheme::https, false, {.body = saved_reply}, "call openai gateway: "},
        {"connection dropped before the head", test::TestGateway::Scheme::http, true, {.drop = true},
         "call openai gateway: "},
        // The head is in, so the call is answered: what follows is reading.
        {"connection dropped after the head, before any body", test::TestGateway::Scheme::http, true,
         {.body = body, .send_only = 0, .stall = 100ms}, "read openai gateway response: "},
        {"connection dropped after the head over TLS", test::TestGateway::Scheme::https, true,
         {.body = body, .send_only = 0, .stall = 100ms}, "read openai gateway response: "},
        {"connection dropped mid-body", test::TestGateway::Scheme::http, true,
         {.body = body, .send_only = 100}, "read openai gateway response: "},
        {"connection dropped mid-body over TLS", test::TestGateway::Scheme::https, true,
         {.body = body, .send_only = 100}, "read openai gateway response: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TestGateway gateway(c.scheme);
        gateway.enqueue(c.reply);
        WorkerRun run = run_worker(analyze_line(1), gateway_env(gateway, c.trusted));
        const std::string text = error_text(run.out, -32020);
        expect_error_text(text, c.prefix);
        EXPECT_EQ((run.out + run.err).find(gateway_token), std::string::npos);
    }
}

TEST(GatewayThroughTheWorker, ACallIsNeverSentTwice) {
    for (auto scheme : {test::TestGateway::Scheme::http, test::TestGateway::Scheme::https}) {
        test::TestGateway gateway(scheme);
        SCOPED_TRACE(gateway.base_url());
        gateway.enqueue({.body = saved_reply});
        gateway.enqueue({.drop = true});
        gateway.enqueue({.body = saved_reply});
        WorkerRun run = run_worker(analyze_line(1) + analyze_line(2) + analyze_line(3), gateway_env(gateway));
        const auto lines = lines_of(run.out);
        ASSERT_EQ(lines.size(), 3u) << run.out << run.err;
        EXPECT_NE(lines[0].find(R"("result":)"), std::string::npos) << lines[0];
        const std::string text = error_text(lines[1], -32020);
        EXPECT_EQ(text.rfind("call openai gateway: ", 0), 0u) << text;
        EXPECT_NE(lines[2].find(R"("result":)"), std::string::npos) << lines[2];
        const auto requests = gateway.requests();
        ASSERT_EQ(requests.size(), 3u) << "the dropped call was sent again";
        EXPECT_EQ(requests[2].connection, 2);
    }
}

// Gateways close kept-alive connections that sit idle (TLS: close_notify, then FIN), and
// say when ("Keep-Alive: timeout=N"). A call after such a pause goes out on a new
// connection and succeeds; the gateway never sees a request twice.
TEST(GatewayThroughTheWorker, AConnectionTheGatewayClosedWhileIdleIsReplaced) {
    struct Case {
        std::chrono::seconds keep_alive;
        std::chrono::milliseconds pause;
    };
    for (auto scheme : {test::TestGateway::Scheme::http, test::TestGateway::Scheme::https}) {
        for (const Case c : {Case{1s, 1500ms}, Case{2s, 2500ms}}) {
            test::TestGateway gateway(scheme, false, c.keep_alive);
            SCOPED_TRACE(gateway.base_url() + " closing after " + std::to_string(c.keep_alive.count()) + " s");
            gateway.set_responder([](const test::RecordedRequest&) { return test::Reply{.body = saved_reply}; });
            Env env = gateway_env(gateway);
            env.emplace_back("PATH", std::getenv("PATH"));
            ChildProcess worker(worker_path(), env);
            for (int id = 1; id <= 2; ++id) {
                if (id == 2) std::this_thread::sleep_for(c.pause);
                ASSERT_TRUE(worker.write(analyze_line(id)));
                const std::string* line = worker.read_line();
                ASSERT_NE(line, nullptr);
                EXPECT_NE(line->find(R"("result":)"), std::string::npos) << *line;
            }
            EXPECT_EQ(worker.wait(), 0);
            EXPECT_EQ(gateway.requests().size(), 2u);
            EXPECT_EQ(gateway.connections(), 2);
        }
    }
}

// On Linux the proxy comes from the environment; on Windows from the system's settings,
// and the variables mean nothing there. Loopback is never proxied, so the gateway goes by
// a name that only this test and the workers it starts resolve.
TEST(GatewayThroughTheWorker, ProxyVariablesCountOnLinuxOnly) {
    if (const std::string why = test::resolve_remote_name(); !why.empty()) {
        GTEST_SKIP() << "no private name for the gateway behind the proxy: " << why;
    }
    test::TestProxy proxy;
    test::TestGateway gateway;
    gateway.set_responder([](const test::RecordedRequest&) { return test::Reply{.body = saved_reply}; });
    Env env = gateway_env(gateway);
    for (auto& [name, value] : env) {
        if (name == "ORVA_API_BASE_URL") value = gateway.base_url_as(test::remote_name);
    }
    env.emplace_back("http_proxy", proxy.url());
    env.emplace_back("HTTP_PROXY", proxy.url());
    WorkerRun run = run_worker(analyze_line(1), env);
    EXPECT_NE(run.out.find(R"("result":)"), std::string::npos) << run.out << run.err;
    EXPECT_EQ(proxy.requests().size(), worker_is_windows() ? 0u : 1u);
    EXPECT_EQ(gateway.requests().size(), 1u);
}

// The machine itself however its address is written: libcurl, and the resolver under
// it, read each of these as 127.0.0.1, so none goes to the proxy, nor does the token.
TEST(GatewayThroughTheWorker, LoopbackIsNeverProxiedHoweverItIsWritten) {
    if (worker_is_windows()) GTEST_SKIP() << "proxy variables are not read on Windows";
    test::TestProxy proxy;
    test::TestGateway gateway;
    gateway.set_responder([](const test::RecordedRequest&) { return test::Reply{.body = saved_reply}; });
    for (const char* host : {"127.1", "2130706433", "0x7f.0.0.1", "0177.0.0.1", "127.0.1"}) {
        SCOPED_TRACE(host);
        Env env = gateway_env(gateway);
        for (auto& [name, value] : env) {
            if (name == "ORVA_API_BASE_URL") value = gateway.base_url_as(host);
        }
        env.emplace_back("http_proxy", proxy.url());
        WorkerRun run = run_worker(analyze_line(1), env);
        EXPECT_NE(run.out.find(R"("result":)"), std::string::npos) << run.out << run.err;
    }
    EXPECT_THAT(proxy.requests(), ::testing::IsEmpty());
    EXPECT_EQ(gateway.requests().size(), 5u);
}

// A host that quits or crashes while a model call is in flight closes its end of the
// worker's output; nobody can receive that answer any more.
TEST(GatewayThroughTheWorker, ACallEndsOnceTheHostHasGone) {
    if (worker_is_windows()) {
        GTEST_SKIP() << "under Wine the host's pipes are Unix pipes, whose reader the "
                        "Windows worker cannot see go";
    }
    test::TestGateway gateway;
    gateway.enqueue({.body = saved_reply, .delay = 30s});
    const auto log_dir = std::filesystem::temp_directory_path() /
                         ("vornel-host-gone-" + std::to_string(::getpid()));
    std::filesystem::remove_all(log_dir);
    Env env = gateway_env(gateway);
    env.emplace_back("ORVA_LOG_DIR", path_for_worker(log_dir));
    env.emplace_back("PATH", std::getenv("PATH"));
    {
        ChildProcess worker(worker_path(), env);
        ASSERT_TRUE(worker.write(analyze_line(1)));
        for (int i = 0; i < 2000 && gateway.requests().empty(); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(gateway.requests().size(), 1u);
        worker.close_output();
        EXPECT_EQ(worker.wait(), 0);
    }
    std::string log;
    for (const auto& file : std::filesystem::directory_iterator(log_dir)) {
        std::ifstream in(file.path());
        log += std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::remove_all(log_dir);
    EXPECT_THAT(log, ::testing::HasSubstr(
                         "[ai-promotion-agent] analyze failed: call openai gateway: host closed "
                         "the worker's output\n"));
}

// Closing only the worker's input is how a host says it has no more requests.
TEST(GatewayThroughTheWorker, AHostThatClosesOnlyTheInputGetsEveryAnswer) {
    test::TestGateway gateway;
    gateway.enqueue({.body = saved_reply, .delay = 300ms});
    WorkerRun run = run_worker(analyze_line(1) + R"({"jsonrpc":"2.0","id":2,"method":"Worker.Ping"})" "\n",
                               gateway_env(gateway));
    const auto lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out << run.err;
    EXPECT_NE(lines[0].find(R"("result":)"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("pong"), std::string::npos) << lines[1];
}

TEST(GatewayThroughTheWorker, ReplyIsCutAtFourMebibytes) {
    std::string body(reply_limit + 100000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    {
        test::TestGateway gateway;
        gateway.enqueue({.status = 502, .body = body});
        WorkerRun run = run_worker(analyze_line(1), gateway_env(gateway));
        const std::string text = error_text(run.out, -32020);
        const std::string prefix = "openai gateway returned 502: ";
        ASSERT_EQ(text.size(), prefix.size() + reply_limit);
        EXPECT_EQ(text.substr(0, prefix.size()), prefix);
        EXPECT_TRUE(text.substr(prefix.size()) == body.substr(0, reply_limit));
    }
    // A successful reply that breaks off at the limit says so after the reader's message;
    // one that ends exactly there is whole.
    const std::string whole = std::string(R"({"choices":[],"padding":")") + std::string(reply_limit - 27, 'x') + "\"}";
    ASSERT_EQ(whole.size(), reply_limit);
    const std::string longer = R"({"choices":[],"padding":")" + body + "\"}";
    for (const std::string* reply : {&whole, &longer}) {
        test::TestGateway gateway;
        gateway.enqueue({.body = *reply});
        WorkerRun run = run_worker(analyze_line(1), gateway_env(gateway));
        const std::string text = error_text(run.out, -32020);
        if (reply == &whole) {
            EXPECT_EQ(text, "openai gateway returned no choices");
        } else {
            EXPECT_THAT(text, ::testing::StartsWith("decode openai gateway response: "));
            EXPECT_THAT(text, ::testing::EndsWith(" (reply cut at 4 MiB)"));
        }
    }
}

}  // namespace
}  // namespace vornel::testing
