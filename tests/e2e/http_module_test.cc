// The Linux worker's HTTP module as a host meets it: it refuses a libcurl that could not
// keep its promises, takes proxies from the environment and adds private authorities to
// the system's own. Windows has none of these settings: it uses the system's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>

#include "child_process.h"
#include "transport/module_abi.h"
#include "host_lines.h"
#include "support/private_hosts.h"
#include "support/test_gateway.h"
#include "support/test_proxy.h"
#include "worker_process.h"

namespace vornel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string analyze = testing::request_line(1, testing::analyze_method, R"({"product":{"id":"p"}})");
const std::string saved = testing::tool_call_reply("save_result", "{}");

// The answer's error text, or empty text for a result.
std::string error_of(const testing::WorkerRun& run) {
    if (run.out.starts_with(R"({"jsonrpc":"2.0","id":1,"result":)")) return "";
    return testing::error_text(run.out, -32020);
}

bool maps_module(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.ends_with("/vornel-http.so")) return true;
    }
    return false;
}

// While it waits for its host, a worker with a gateway set loads and prepares the module,
// connecting nowhere, and its first call then goes as ever, on one connection; a worker
// with no gateway never loads it.
TEST(HttpModule, IsMadeReadyWhileIdleOnlyWhereAGatewayIsSet) {
    test::TestGateway gateway(test::TestGateway::Scheme::https);
    gateway.set_responder([](const test::RecordedRequest&) { return test::Reply{.body = saved}; });
    const std::string ping = testing::request_line(1, "Worker.Ping");
    testing::ChildProcess configured(testing::worker_path(), {{"ORVA_API_BASE_URL", gateway.base_url()},
                                                              {"ORVA_AUTH_TOKEN", "t"},
                                                              {"SSL_CERT_FILE", gateway.ca_file()}});
    testing::ChildProcess unconfigured(testing::worker_path(), {{"ORVA_AUTH_TOKEN", "t"}});
    for (testing::ChildProcess* worker : {&configured, &unconfigured}) {
        ASSERT_TRUE(worker->write(ping) && worker->skip_line());
    }
    // Waited for, not timed: the module shows in the mappings once it is loaded.
    bool loaded = false;
    for (int i = 0; i < 1000 && !(loaded = maps_module(configured.pid())); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(loaded);
    EXPECT_FALSE(maps_module(unconfigured.pid()));
    EXPECT_EQ(gateway.connections(), 0);

    ASSERT_TRUE(configured.write(analyze));
    const std::string* answer = configured.read_line();
    ASSERT_NE(answer, nullptr);
    EXPECT_THAT(*answer, ::testing::StartsWith(R"({"jsonrpc":"2.0","id":1,"result":)"));
    EXPECT_EQ(gateway.connections(), 1);
    EXPECT_EQ(gateway.handshakes(), 1);
    EXPECT_FALSE(maps_module(unconfigured.pid()));
    EXPECT_EQ(configured.wait(), 0);
    EXPECT_EQ(unconfigured.wait(), 0);
}

// A module left by an older build is refused while the worker prepares it ahead, saying
// nothing; the first call then reports the refusal in the words it always had, and the
// log holds only that call's line.
TEST(HttpModule, AStaleModuleMetWhilePreparingIsReportedByTheFirstCall) {
    const auto folder = std::filesystem::temp_directory_path() / ("vornel-stale-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    struct Cleanup {
        std::filesystem::path folder;
        ~Cleanup() { std::filesystem::remove_all(folder); }
    } const cleanup{folder};
    // The worker's own file beside the stale module (the worker under test may be a
    // script that runs the build's through an emulator); run as every worker under test is.
    const auto worker_copy = folder / "vornel-worker";
    std::filesystem::copy_file(VORNEL_WORKER_BINARY, worker_copy);
    std::filesystem::copy_file(VORNEL_OLDER_MODULE_PATH, folder / "vornel-http.so");
    std::filesystem::permissions(worker_copy, std::filesystem::perms::owner_all);
    std::string program = worker_copy.string();
    if (const std::string emulator = VORNEL_TEST_EMULATOR; !emulator.empty()) {
        program = (folder / "vornel-worker-emulated").string();
        std::ofstream(program) << "#!/bin/sh\nexec " << emulator << " " << worker_copy.string() << " \"$@\"\n";
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    }

    const auto log = folder / "stderr.txt";
    testing::ChildProcess worker(program, {{"ORVA_API_BASE_URL", "http://127.0.0.1:9"}, {"ORVA_AUTH_TOKEN", "t"}},
                                 log.string());
    ASSERT_TRUE(worker.write(testing::request_line(1, "Worker.Ping")) && worker.skip_line());
    // Time to prepare; a worker that had not would answer the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(worker.write(analyze));
    const std::string* answer = worker.read_line();
    ASSERT_NE(answer, nullptr);
    const std::string why = "load HTTP transport " + (folder / "vornel-http.so").string() +
                            ": version mismatch: the module has interface " +
                            std::to_string(VORNEL_HTTP_ABI_VERSION - 1) + ", this worker needs " +
                            std::to_string(VORNEL_HTTP_ABI_VERSION);
    EXPECT_EQ(testing::error_text(*answer, -32020), "call openai gateway: " + why);
    EXPECT_EQ(worker.wait(), 0);
    std::ifstream written(log);
    const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_EQ(testing::lines_of(text).size(), 1u) << text;
    EXPECT_THAT(text, HasSubstr("analyze failed: call openai gateway: " + why));
}

// A module on the system's libcurl, as a developer's build has it, beside a worker of its
// own (the release's module carries a libcurl that keeps them).
TEST(HttpModule, RefusesALibcurlThatCannotKeepItsPromises) {
    if (std::string_view(VORNEL_SYSTEM_LIBCURL_WORKER_DIR).empty()) {
        GTEST_SKIP() << "no system libcurl for this architecture to build a module on";
    }
    const std::string worker = VORNEL_SYSTEM_LIBCURL_WORKER_DIR "/vornel-worker";
    const std::string module = VORNEL_SYSTEM_LIBCURL_WORKER_DIR "/vornel-http.so";
    struct Case {
        const char* variant;
        std::string why;
    };
    const Case cases[] = {
        {"old", "libcurl 7.74.0 is older than 7.87.0, the oldest this module works with"},
        {"no-async", "libcurl 7.88.1 resolves names without an asynchronous resolver, so a "
                     "call's deadline could not bound a name lookup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        const testing::WorkerRun run = testing::run_command(
            {worker}, analyze,
            {{"LD_LIBRARY_PATH", VORNEL_FAKE_LIBCURL_DIR},
             {"FAKE_LIBCURL", c.variant},
             {"ORVA_API_BASE_URL", "http://127.0.0.1:9"},
             {"ORVA_AUTH_TOKEN", "t"}});
        EXPECT_EQ(error_of(run), "call openai gateway: load HTTP transport " + module + ": " + c.why);
        EXPECT_EQ(run.exit_code, 0);
    }
}

TEST(HttpModule, GoesThroughTheProxyTheEnvironmentNames) {
    // Loopback is never proxied: the gateway goes by a name that only this test and the
    // workers it starts resolve.
    if (const std::string why = test::resolve_remote_name(); !why.empty()) {
        GTEST_SKIP() << "no private name for the gateway behind the proxy: " << why;
    }
    test::TestProxy proxy({.user = "proxyuser", .password = "proxy-secret-77"});
    test::TestGateway gateway(test::TestGateway::Scheme::https);
    gateway.set_responder([](const test::RecordedRequest&) { return test::Reply{.body = saved}; });
    const testing::Env env = {{"ORVA_API_BASE_URL", gateway.base_url_as(test::remote_name)},
                              {"ORVA_AUTH_TOKEN", "t"},
                              {"SSL_CERT_FILE", gateway.ca_file()}};
    const std::string tunnel = "CONNECT " + std::string(test::remote_name) + ":" + std::to_string(gateway.port());

    testing::Env proxied = env;
    proxied.emplace_back("HTTPS_PROXY", proxy.url_with_credentials());
    testing::WorkerRun run = testing::run_worker(analyze, proxied);
    EXPECT_EQ(error_of(run), "");
    // Asked without credentials first, then again answering the proxy's challenge.
    EXPECT_THAT(proxy.requests(), ::testing::AllOf(::testing::Not(::testing::IsEmpty()), ::testing::Each(tunnel)));

    testing::Env refused = env;
    refused.emplace_back("https_proxy", "http://proxyuser:wrong-secret-88@127.0.0.1:" + std::to_string(proxy.port()));
    run = testing::run_worker(analyze, refused);
    EXPECT_THAT(error_of(run), ::testing::StartsWith("call openai gateway: "));
    EXPECT_THAT(run.out + run.err, Not(HasSubstr("secret")));

    const std::size_t asked = proxy.requests().size();
    testing::Env bypassed = proxied;
    bypassed.emplace_back("NO_PROXY", "localhost " + std::string(test::remote_name));
    run = testing::run_worker(analyze, bypassed);
    EXPECT_EQ(error_of(run), "");
    EXPECT_EQ(proxy.requests().size(), asked);
    EXPECT_EQ(gateway.requests().size(), 2u);
}

// A 407 can only be the proxy's: the call fails at the call stage naming the variable
// and the status, never quoting the proxy's page, alike for a forwarded request and a
// tunnel. The gateway never sees the call.
TEST(HttpModule, AProxyThatWantsCredentialsFailsTheCallAlikeForEitherScheme) {
    if (const std::string why = test::resolve_remote_name(); !why.empty()) {
        GTEST_SKIP() << "no private name for the gateway behind the proxy: " << why;
    }
    if (!test::TestProxy::squid_installed()) GTEST_SKIP() << "squid is not installed (scripts/setup installs it)";
    test::TestProxy proxy({.user = "proxyuser", .password = "proxy-secret-77", .software = test::TestProxy::Software::squid});
    test::TestGateway http;
    test::TestGateway https(test::TestGateway::Scheme::https);
    const std::string port = std::to_string(proxy.port());
    for (const test::TestGateway* gateway : {&http, &https}) {
        const char* variable = gateway == &http ? "http_proxy" : "HTTPS_PROXY";
        for (const std::string& proxy_url : {proxy.url(), "http://proxyuser:wrong-secret-88@127.0.0.1:" + port}) {
            SCOPED_TRACE(std::string(variable) + "=" + proxy_url);
            const testing::WorkerRun run = testing::run_worker(
                analyze, {{"ORVA_API_BASE_URL", gateway->base_url_as(test::remote_name)},
                          {"ORVA_AUTH_TOKEN", "t"},
                          {"SSL_CERT_FILE", https.ca_file()},
                          {variable, proxy_url}});
            EXPECT_EQ(error_of(run), std::string("call openai gateway: the proxy in ") + variable +
                                         " refused the call: 407 Proxy Authentication Required");
            EXPECT_THAT(run.out + run.err, Not(HasSubstr("secret")));
        }
    }
    EXPECT_TRUE(http.requests().empty());
    EXPECT_TRUE(https.requests().empty());
}

// Generated passwords and DOMAIN/user names often hold a character that a URL gives a
// meaning to; left unescaped, the URL does not parse. The worker refuses it with a text
// that names only the variable, so the password reaches neither the host nor the log.
TEST(HttpModule, AProxyUrlThatDoesNotParseNeverShowsItsPassword) {
    const std::string secret = "Zq7-secret";
    const auto log_dir = std::filesystem::temp_directory_path() / ("vornel-proxy-log-" + std::to_string(::getpid()));
    for (const char* special : {"/", "?", "#", "@", " "}) {
        for (const bool in_password : {false, true}) {
            for (const char* scheme : {"http://", ""}) {
                const std::string user = in_password ? "CORP\\user" : "CORP" + std::string(special) + "user";
                const std::string password = in_password ? secret + special + "x" : secret;
                const std::string proxy = scheme + user + ":" + password + "@proxy.example:3128";
                SCOPED_TRACE(proxy);
                std::filesystem::remove_all(log_dir);
                const testing::WorkerRun run = testing::run_worker(
                    analyze, {{"ORVA_API_BASE_URL", "https://gateway.example"},
                              {"ORVA_AUTH_TOKEN", "t"},
                              {"ORVA_LOG_DIR", log_dir.string()},
                              {"https_proxy", proxy}});
                EXPECT_EQ(error_of(run), "call openai gateway: the proxy in https_proxy is not a valid URL");
                std::string log;
                for (const auto& file : std::filesystem::directory_iterator(log_dir)) {
                    std::ifstream in(file.path());
                    log.append(std::istreambuf_iterator<char>(in), {});
                }
                EXPECT_THAT(log, HasSubstr("analyze failed: call openai gateway: the proxy in https_proxy"));
                EXPECT_THAT(run.out + run.err + log, Not(HasSubstr("secret")));
            }
        }
    }
    std::filesystem::remove_all(log_dir);
}

// The command that runs what follows it in a mount namespace of its own, or nothing
// where this machine gives none.
std::vector<std::string> mount_namespace() {
    const std::vector<std::string> unshare =
        ::geteuid() == 0 ? std::vector<std::string>{"unshare", "--mount"}
                         : std::vector<std::string>{"unshare", "--map-root-user", "--mount"};
    std::vector<std::string> probe = unshare;
    probe.push_back("true");
    return testing::run_command(probe, "").exit_code == 0 ? unshare : std::vector<std::string>{};
}

// The system's store is stood in for, in a mount namespace of the worker's own, by a
// folder holding one throw-away authority: libcurl's default bundle and hashed folder
// both live in /etc/ssl/certs on Debian. The machine's own store is never touched.
TEST(HttpModule, PrivateAuthoritiesAddToTheSystemStoreInEveryCombination) {
    const std::vector<std::string> unshare = mount_namespace();
    if (unshare.empty()) GTEST_SKIP() << "no mount namespace for the stand-in system store on this machine";

    test::TestGateway system(test::TestGateway::Scheme::https);
    test::TestGateway by_file(test::TestGateway::Scheme::https);
    test::TestGateway by_dir(test::TestGateway::Scheme::https);
    for (test::TestGateway* gateway : {&system, &by_file, &by_dir}) {
        gateway->set_responder([](const test::RecordedRequest&) { return test::Reply{.body = saved}; });
    }
    const auto root = std::filesystem::path(system.ca_file()).parent_path();
    const auto store = root / "system-store";
    const auto private_dir = root / "private-dir";
    std::filesystem::create_directory(store);
    std::filesystem::create_directory(private_dir);
    std::filesystem::copy_file(system.ca_file(), store / "ca-certificates.crt");
    std::filesystem::copy_file(system.ca_file(), store / system.ca_hashed_name());
    std::filesystem::copy_file(by_dir.ca_file(), private_dir / by_dir.ca_hashed_name());

    std::vector<std::string> command = unshare;
    for (const char* word : {"sh", "-c", R"(mount --bind "$0" /etc/ssl/certs && exec "$1")"}) command.push_back(word);
    command.push_back(store.string());
    command.push_back(testing::worker_path());

    struct Case {
        bool file, dir;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        for (const test::TestGateway* gateway : {&system, &by_file, &by_dir}) {
            const bool expected =
                gateway == &system || (gateway == &by_file && c.file) || (gateway == &by_dir && c.dir);
            SCOPED_TRACE(std::string(c.file ? "SSL_CERT_FILE " : "") + (c.dir ? "SSL_CERT_DIR " : "") +
                         (gateway == &system ? "to the system's" : gateway == &by_file ? "to the file's" : "to the folder's"));
            testing::Env env = {{"ORVA_API_BASE_URL", gateway->base_url()}, {"ORVA_AUTH_TOKEN", "t"}};
            if (c.file) env.emplace_back("SSL_CERT_FILE", by_file.ca_file());
            if (c.dir) env.emplace_back("SSL_CERT_DIR", private_dir.string());
            const testing::WorkerRun run = testing::run_command(command, analyze, env);
            const std::string error = error_of(run);
            if (expected) {
                EXPECT_EQ(error, "");
            } else {
                EXPECT_THAT(error, HasSubstr("certificate"));
            }
        }
    }
    std::filesystem::remove_all(store);
    std::filesystem::remove_all(private_dir);
}

// Where the first place a distribution keeps its bundle holds a folder or an empty file,
// a later one that holds the real bundle is used. /etc/ssl is stood in for, in a mount
// namespace of the worker's own, by a folder without hashed names, so bundles are read.
TEST(HttpModule, TheSystemBundleIsTheFirstUsableOne) {
    const std::vector<std::string> unshare = mount_namespace();
    if (unshare.empty()) GTEST_SKIP() << "no mount namespace for the stand-in system store on this machine";
    if (std::filesystem::exists("/etc/pki")) GTEST_SKIP() << "this machine keeps a store in /etc/pki too";
    test::TestGateway gateway(test::TestGateway::Scheme::https);
    gateway.set_responder([](const test::RecordedRequest&) { return test::Reply{.body = saved}; });
    const auto ssl = std::filesystem::path(gateway.ca_file()).parent_path() / "etc-ssl";
    for (const bool as_folder : {false, true}) {
        SCOPED_TRACE(as_folder ? "a folder first" : "an empty file first");
        std::filesystem::remove_all(ssl);
        std::filesystem::create_directories(ssl / "certs");
        if (as_folder) {
            std::filesystem::create_directory(ssl / "certs" / "ca-certificates.crt");
        } else {
            std::ofstream(ssl / "certs" / "ca-certificates.crt").flush();
        }
        std::filesystem::copy_file(gateway.ca_file(), ssl / "cert.pem");
        std::vector<std::string> command = unshare;
        for (const char* word : {"sh", "-c", R"(mount --bind "$0" /etc/ssl && exec "$1")"}) command.push_back(word);
        command.push_back(ssl.string());
        command.push_back(testing::worker_path());
        const testing::WorkerRun run = testing::run_command(
            command, analyze, {{"ORVA_API_BASE_URL", gateway.base_url()}, {"ORVA_AUTH_TOKEN", "t"}});
        EXPECT_EQ(error_of(run), "");
    }
    EXPECT_EQ(gateway.requests().size(), 2u);
    std::filesystem::remove_all(ssl);
}

}  // namespace
}  // namespace vornel
