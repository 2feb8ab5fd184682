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
#include "support/test_proxy.h"
#include "support/test_gateway.h"
#include "wire/json.h"
#include "worker_process.h"

namespace vornel::promotion {
namespace {

using namespace std::chrono_literals;
using testing::Env;
using testing::lines_of;
using testing::run_worker;
using testing::WorkerRun;

constexpr std::size_t reply_limit = 4194304;
constexpr const char* saved_reply =
    R"({"choices":[{"message":{"tool_calls":[{"function":{"name":"save_result","arguments":"{}"}}]}}]})";

std::string analyze_line(int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"AiPromotion.AnalyzeProduct","params":{"product":{"id":"p"}}})" "\n";
}

// The gateway's address as the worker is given it. Over TLS by name: the certificate
// names both localhost and 127.0.0.1, but Wine's certificate check matches DNS names
// only, and a name is what a real gateway has anyway.
std::string base_url(const test::TestGateway& gateway) {
    std::string url = gateway.base_url();
    if (url.starts_with("https://127.0.0.1:")) url.replace(8, 9, "localhost");
    return url;
}

// SSL_CERT_FILE adds the gateway's authority on Linux; the Wine wrapper puts it into
// the Windows root store, where the Windows worker looks.
Env gateway_env(const test::TestGateway& gateway, bool trusted = true) {
    Env env = {{"ORVA_API_BASE_URL", base_url(gateway)}, {"ORVA_AUTH_TOKEN", "sk-gateway-secret"}};
    if (trusted && !gateway.ca_file().empty()) env.emplace_back("SSL_CERT_FILE", gateway.ca_file());
    return env;
}

// The error text of a -32020 response line, decoded.
std::string error_text(const std::string& line) {
    auto tree = wire::parse(line);
    if (!tree.ok() || !tree->contains("error")) {
        ADD_FAILURE() << "not an error response: " << line.substr(0, 300);
        return {};
    }
    EXPECT_EQ((*tree)["error"]["code"], -32020) << line.substr(0, 300);
    return (*tree)["error"]["message"].get<std::string>();
}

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
        const std::string text = error_text(run.out);
        EXPECT_EQ(text.rfind(c.prefix, 0), 0u) << text;
        EXPECT_GT(text.size(), c.prefix.size()) << "the client's own words follow the context";
        EXPECT_EQ((run.out + run.err).find("sk-gateway-secret"), std::string::npos);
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
        const std::string text = error_text(lines[1]);
        EXPECT_EQ(text.rfind("call openai gateway: ", 0), 0u) << text;
        EXPECT_NE(lines[2].find(R"("result":)"), std::string::npos) << lines[2];
        const auto requests = gateway.requests();
        ASSERT_EQ(requests.size(), 3u) << "the dropped call was sent again";
        EXPECT_EQ(requests[2].connection, 2);
    }
}

// On Linux the proxy comes from the environment; on Windows from the system's settings,
// and the variables mean nothing there.
TEST(GatewayThroughTheWorker, ProxyVariablesCountOnLinuxOnly) {
    test::TestProxy proxy;
    test::TestGateway gateway;
    gateway.set_responder([](const test::RecordedRequest&) { return test::Reply{.body = saved_reply}; });
    Env env = gateway_env(gateway);
    env.emplace_back("http_proxy", proxy.url());
    env.emplace_back("HTTP_PROXY", proxy.url());
    WorkerRun run = run_worker(analyze_line(1), env);
    EXPECT_NE(run.out.find(R"("result":)"), std::string::npos) << run.out << run.err;
    EXPECT_EQ(proxy.requests().size(), testing::worker_is_windows() ? 0u : 1u);
    EXPECT_EQ(gateway.requests().size(), 1u);
}

// A host that quits or crashes while a model call is in flight closes its end of the
// worker's output; nobody can receive that answer any more.
TEST(GatewayThroughTheWorker, ACallEndsOnceTheHostHasGone) {
    if (testing::worker_is_windows()) {
        GTEST_SKIP() << "under Wine the host's pipes are Unix pipes, whose reader the "
                        "Windows worker cannot see go";
    }
    test::TestGateway gateway;
    gateway.enqueue({.body = saved_reply, .delay = 30s});
    const auto log_dir = std::filesystem::temp_directory_path() /
                         ("vornel-host-gone-" + std::to_string(::getpid()));
    std::filesystem::remove_all(log_dir);
    Env env = gateway_env(gateway);
    env.emplace_back("ORVA_LOG_DIR", testing::path_for_worker(log_dir));
    env.emplace_back("PATH", std::getenv("PATH"));
    {
        testing::ChildProcess worker(testing::worker_path(), env);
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
        const std::string text = error_text(run.out);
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
        const std::string text = error_text(run.out);
        if (reply == &whole) {
            EXPECT_EQ(text, "openai gateway returned no choices");
        } else {
            EXPECT_THAT(text, ::testing::StartsWith("decode openai gateway response: "));
            EXPECT_THAT(text, ::testing::EndsWith(" (reply cut at 4 MiB)"));
        }
    }
}

}  // namespace
}  // namespace vornel::promotion
