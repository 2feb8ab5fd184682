// Product analyses through the loopback gateway, over HTTP and HTTPS, against a bare
// libcurl client that keeps one connection open and posts the worker's own request
// body: what the worker's JSON, prompts and module boundary cost per call, and whether
// it keeps to one connection and one TLS handshake for a whole session. The first call
// is also timed beside a small Go program's (bench/go_peer), started and pinged the same
// way, posting the same body with Go's net/http.
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "callgrind.h"
#include "child_process.h"
#include "programs.h"
#include "sections.h"
#include "support/test_gateway.h"

namespace vornel::bench {
namespace {

using Clock = std::chrono::steady_clock;
using testing::ChildProcess;
using test::TestGateway;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench: gateway: %s\n", what.c_str());
    std::exit(1);
}

// A reply of the size and shape a model gives for one product: the save_result call
// with its Chinese arguments, as a JSON string inside the reply.
std::string save_result_reply() {
    nlohmann::json arguments = {
        {"summary", "点击率高于类目均值，但转化率偏低，适合以爆品续航策略放大流量。"},
        {"diagnosis", {"主图卖点不突出，保温时长未在首屏体现", "详情页缺少儿童使用场景", "价格带处于类目中位"}},
        {"strategy", "爆品续航策略"},
        {"actions",
         {{{"name", "重做主图"}, {"priority", "高"}, {"reason", "点击后跳失率高"}, {"expectedImpact", "转化率提升0.3%"}},
          {{"name", "关键词加价"}, {"priority", "中"}, {"reason", "核心词排名靠后"}, {"expectedImpact", "曝光提升20%"}},
          {{"name", "加推人群包"}, {"priority", "低"}, {"reason", "宝妈人群转化好"}, {"expectedImpact", "ROI提升0.4"}}}},
        {"budgetSuggestion", {{"dailyBudget", 300}, {"targetRoi", 2.8}, {"note", "先测7天再调整"}}},
        {"strategyRecommendations",
         {{{"title", "爆品续航策略"}, {"description", "稳住核心词排名，放大高转化人群。"}, {"tag", "推荐"}, {"active", true}},
          {{"title", "新品破零策略"}, {"description", "低价引流，积累基础销量与评价。"}, {"tag", "备选"}}}},
    };
    nlohmann::json reply = {
        {"id", "chatcmpl-bench"},
        {"object", "chat.completion"},
        {"model", "deepseek-v4-flash"},
        {"choices",
         {{{"index", 0},
           {"finish_reason", "tool_calls"},
           {"message",
            {{"role", "assistant"},
             {"content", nullptr},
             {"tool_calls",
              {{{"id", "call-1"},
                {"type", "function"},
                {"function", {{"name", "save_result"}, {"arguments", arguments.dump()}}}}}}}}}}},
        {"usage", {{"prompt_tokens", 812}, {"completion_tokens", 390}, {"total_tokens", 1202}}},
    };
    return reply.dump();
}

std::string analyze_line(int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"AiPromotion.AnalyzeProduct","params":{"product":{"id":"sku-10086",)"
           R"("productName":"儿童保温杯","category":"水杯/保温杯","price":89,"sales30d":1260,"ctr":0.031,"cvr":0.012}}})"
           "\n";
}

constexpr const char* token = "bench-token";

struct Session {
    double calls_per_second = 0;
    double first_call_ms = 0;
    double cpu_us_per_call = 0;
    int connections = 0;
    int handshakes = 0;
};

// CPU time the process has used, in nanoseconds (the scheduler's own count, exact).
double cpu_ns_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    double ns = 0;
    in >> ns;
    return ns;
}

double cpu_ns_of_this_thread() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

constexpr auto first_call_after = std::chrono::milliseconds(20);

// Sleeps rather than spins: a spinning bench would hold the processor the worker, woken
// by the bench's own write, is often put on.
void wait_for(Clock::duration wait) { std::this_thread::sleep_for(wait); }

// A program that answers the analyses: the worker, or the Go peer with the body it posts.
struct Peer {
    std::string program;
    std::vector<std::string> args;
    const char* ca_variable;  // where it takes the gateway's authority, besides the system's
    std::string_view answer;  // what every answer holds
};

Peer worker_peer() { return {worker_program, {}, "SSL_CERT_FILE", R"("result":{"productId":"sku-10086")"}; }

// The worker's request body in a file of its own for the run, for the Go peer to post.
struct BodyFile {
    std::string path;
    explicit BodyFile(const std::string& body)
        : path((std::filesystem::temp_directory_path() / ("vornel-bench-body-" + std::to_string(::getpid()) + ".json"))
                   .string()) {
        std::ofstream(path, std::ios::binary) << body;
    }
    ~BodyFile() { std::filesystem::remove(path); }
    BodyFile(const BodyFile&) = delete;
    BodyFile& operator=(const BodyFile&) = delete;
};

// The Go peer posts the worker's body from the file.
Peer go_peer(const std::string& body_file) { return {go_peer_program, {body_file}, "GO_PEER_CA_FILE", R"("result":{)"}; }

// One call more than `calls`: the first (which loads the HTTP module, connects and, for
// HTTPS, shakes hands) is timed alone; the rate and the CPU time are of the rest.
Session peer_session(const Peer& peer, TestGateway& gateway, int calls) {
    ChildProcess::Env env = {{"ORVA_API_BASE_URL", gateway.base_url()}, {"ORVA_AUTH_TOKEN", token}};
    if (!gateway.ca_file().empty()) env.emplace_back(peer.ca_variable, gateway.ca_file());
    const int connections = gateway.connections(), handshakes = gateway.handshakes();
    ChildProcess worker(peer.program, env, "/dev/null", peer.args);
    if (!worker.write(ping_line) || !worker.skip_line()) fail(peer.program + " did not start");
    // A host's first call comes a while after the start, the user's click; the worker may
    // use the wait to get its HTTP stack ready.
    wait_for(first_call_after);

    Session session;
    auto started = Clock::now();
    double cpu_started = 0;
    for (int id = 0; id <= calls; ++id) {
        const std::string* response = nullptr;
        if (!worker.write(analyze_line(id + 1)) || (response = worker.read_line()) == nullptr) {
            fail(peer.program + " stopped answering");
        }
        if (response->find(peer.answer) == std::string::npos) {
            fail("unexpected answer: " + response->substr(0, 300));
        }
        if (id == 0) {
            session.first_call_ms = seconds_since(started) * 1e3;
            started = Clock::now();
            cpu_started = cpu_ns_of(worker.pid());
        }
    }
    session.calls_per_second = calls / seconds_since(started);
    session.cpu_us_per_call = (cpu_ns_of(worker.pid()) - cpu_started) / 1e3 / calls;
    session.connections = gateway.connections() - connections;
    session.handshakes = gateway.handshakes() - handshakes;
    worker.wait();
    return session;
}

Session worker_session(TestGateway& gateway, int calls) { return peer_session(worker_peer(), gateway, calls); }

size_t keep_body(char* data, size_t size, size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// The least a client can do: one easy handle, options set once, so libcurl keeps the
// connection (and the TLS session) for every call.
Session bare_session(TestGateway& gateway, const std::string& request_body, int calls) {
    const std::string url = gateway.base_url() + "/v1/chat/completions";
    const std::string authorization = std::string("Authorization: Bearer ") + token;
    curl_slist* headers = curl_slist_append(nullptr, authorization.c_str());
    headers = curl_slist_append(headers, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Expect:");
    std::string body;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request_body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)request_body.size());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (!gateway.ca_file().empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, gateway.ca_file().c_str());

    Session session;
    auto started = Clock::now();
    double cpu_started = 0;
    for (int i = 0; i <= calls; ++i) {
        body.clear();
        long status = 0;
        if (CURLcode code = curl_easy_perform(curl); code != CURLE_OK) fail(curl_easy_strerror(code));
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status != 200) fail("bare client got status " + std::to_string(status));
        if (i == 0) {
            session.first_call_ms = seconds_since(started) * 1e3;
            started = Clock::now();
            cpu_started = cpu_ns_of_this_thread();
        }
    }
    session.calls_per_second = calls / seconds_since(started);
    session.cpu_us_per_call = (cpu_ns_of_this_thread() - cpu_started) / 1e3 / calls;
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    return session;
}

// Instructions per call after the first, the worker process's whole (libcurl's and the
// module's included), counted by callgrind.
std::optional<double> counted_per_call(TestGateway& gateway, int calls) {
    ChildProcess::Env env = {{"ORVA_API_BASE_URL", gateway.base_url()}, {"ORVA_AUTH_TOKEN", token}};
    if (!gateway.ca_file().empty()) env.emplace_back("SSL_CERT_FILE", gateway.ca_file());
    return instructions_per_line(worker_program, env, {}, calls, [](ChildProcess& worker, int n) {
        if (!worker.write(ping_line) || !worker.skip_line()) fail("the worker did not start under callgrind");
        for (int id = 0; id <= n; ++id) {
            const std::string* response = nullptr;
            if (!worker.write(analyze_line(id + 1)) || (response = worker.read_line()) == nullptr ||
                response->find(R"("result":{"productId":"sku-10086")") == std::string::npos) {
                fail("the worker under callgrind did not answer an analysis");
            }
        }
    });
}

// A second ping sent `after` the first one's answer, timed from its sending to its
// answer: with a gateway configured, what a line that arrives while the worker gets its
// HTTP stack ready waits for (the whole of it goes in those first milliseconds).
double second_ping_us(const ChildProcess::Env& env, Clock::duration after) {
    ChildProcess worker(worker_program, env);
    if (!worker.write(ping_line) || !worker.skip_line()) fail("the worker did not start");
    wait_for(after);
    const auto sent = Clock::now();
    if (!worker.write(ping_line) || !worker.skip_line()) fail("the worker did not answer a second ping");
    return seconds_since(sent) * 1e6;
}

// Over arrival times from right after the first answer to 2 ms after it, the slowest
// median second ping with an HTTPS gateway configured (every step of the preparation
// runs), against the median with none.
void measure_wait_while_preparing(const Scale& scale, Report& report) {
    TestGateway gateway(TestGateway::Scheme::https);
    const ChildProcess::Env configured = {{"ORVA_API_BASE_URL", gateway.base_url()},
                                          {"ORVA_AUTH_TOKEN", token},
                                          {"SSL_CERT_FILE", gateway.ca_file()}};
    const ChildProcess::Env unconfigured = {};
    const int repeats = std::max(3, scale.first_calls / 3);
    double slowest = 0;
    std::vector<double> without;
    for (int step = 0; step <= 8; ++step) {
        const auto after = std::chrono::microseconds(250 * step);
        std::vector<double> with;
        for (int i = 0; i < repeats; ++i) {
            with.push_back(second_ping_us(configured, after));
            without.push_back(second_ping_us(unconfigured, after));
        }
        slowest = std::max(slowest, median(with));
    }
    Row wait{"a ping arriving 0-2 ms after the first answer, slowest median: gateway set / none (us)",
             fixed(slowest, 0), fixed(median(without), 0), slowest / median(without)};
    wait.target = Target::at_most(2000, "wait <= 2 ms");
    wait.checked = slowest - median(without);
    report.add(wait);
}

void measure_scheme(TestGateway::Scheme scheme, const Scale& scale, Report& report) {
    const std::string reply = save_result_reply();
    const char* name = scheme == TestGateway::Scheme::https ? "HTTPS" : "HTTP";
    std::vector<double> worker_rate, bare_rate, ratio, worker_first, bare_first, worker_cpu, bare_cpu, cpu_ratio;
    int most_connections = 0, most_handshakes = 0;
    // The bare client posts exactly what the worker sends.
    std::string request_body;
    {
        TestGateway gateway(scheme);
        gateway.set_responder([&](const test::RecordedRequest&) { return test::Reply{.status = 200, .body = reply}; });
        worker_session(gateway, 0);
        request_body = gateway.requests().at(0).body;
    }
    for (int round = 0; round < scale.gateway_rounds; ++round) {
        TestGateway gateway(scheme);
        gateway.set_responder([&](const test::RecordedRequest&) { return test::Reply{.status = 200, .body = reply}; });
        Session worker, bare;
        auto run_worker = [&] { worker = worker_session(gateway, scale.gateway_calls); };
        auto run_bare = [&] { bare = bare_session(gateway, request_body, scale.gateway_calls); };
        if (round % 2 == 0) {
            run_worker(), run_bare();
        } else {
            run_bare(), run_worker();
        }
        worker_rate.push_back(worker.calls_per_second);
        bare_rate.push_back(bare.calls_per_second);
        ratio.push_back(worker.calls_per_second / bare.calls_per_second);
        worker_first.push_back(worker.first_call_ms);
        bare_first.push_back(bare.first_call_ms);
        worker_cpu.push_back(worker.cpu_us_per_call);
        bare_cpu.push_back(bare.cpu_us_per_call);
        cpu_ratio.push_back(worker.cpu_us_per_call / bare.cpu_us_per_call);
        most_connections = std::max(most_connections, worker.connections);
        most_handshakes = std::max(most_handshakes, worker.handshakes);
    }
    // A first call is one figure a worker, and this machine's are noisy: more fresh
    // workers, each against a fresh client's first call, give the median something to
    // stand on.
    // The Go peer's first calls pair with these, in the same rounds.
    const BodyFile body_file(request_body);
    std::vector<double> fresh_first, go_first, go_ratio;
    for (int i = 0; i < scale.first_calls; ++i) {
        TestGateway gateway(scheme);
        gateway.set_responder([&](const test::RecordedRequest&) { return test::Reply{.status = 200, .body = reply}; });
        const double worker_ms = worker_session(gateway, 0).first_call_ms;
        worker_first.push_back(worker_ms);
        bare_first.push_back(bare_session(gateway, request_body, 0).first_call_ms);
        if (!go_peer_program.empty()) {
            const double go_ms = peer_session(go_peer(body_file.path), gateway, 0).first_call_ms;
            fresh_first.push_back(worker_ms);
            go_first.push_back(go_ms);
            go_ratio.push_back(worker_ms / go_ms);
        }
    }
    std::optional<double> instructions;
    if (can_count_instructions()) {
        TestGateway gateway(scheme);
        gateway.set_responder([&](const test::RecordedRequest&) { return test::Reply{.status = 200, .body = reply}; });
        instructions = counted_per_call(gateway, scale.counted_calls);
    }
    const std::string calls = thousands(scale.gateway_calls);
    report.add({std::string(name) + ": " + calls + " sequential analyses after the first (calls/s)", fixed(median(worker_rate), 0),
                fixed(median(bare_rate), 0), median(ratio), Target::at_least(0.8, ">= 0.8x bare libcurl")});
    if (instructions) {
        Row counted{std::string(name) + ": instructions per call after the first (callgrind)", fixed(*instructions, 0)};
        const bool http = scheme == TestGateway::Scheme::http;
        counted.target = http ? Target::at_most(200000, "<= 200,000") : Target::at_most(230000, "<= 230,000");
        counted.checked = instructions;
        report.add(counted);
    }
    report.add({std::string(name) + ": CPU time per call, worker process / client thread (us)",
                fixed(median(worker_cpu), 1), fixed(median(bare_cpu), 1), median(cpu_ratio)});
    // The bare client has libcurl loaded already; the worker's first call loads the module
    // (OpenSSL and libcurl inside it) and sets TLS up, which the targets bound.
    Row first{std::string(name) + ": first call, module load + connect (ms)", fixed(median(worker_first), 2),
              fixed(median(bare_first), 2), median(worker_first) / median(bare_first)};
    const bool https = scheme == TestGateway::Scheme::https;
    first.target = Target::at_most(https ? 10 : 3, https ? "< 10 ms" : "< 3 ms");
    first.checked = median(worker_first);
    report.add(first);
    if (!go_first.empty()) {
        // Ratio and target as the issue states them: the worker's first call over the Go peer's.
        Row against_go{std::string(name) + ": first call, worker / Go peer (ms)", fixed(median(fresh_first), 2),
                       fixed(median(go_first), 2), median(go_ratio)};
        against_go.target = https ? Target::at_most(0.35, "<= 0.35x Go") : Target::at_most(1.0, "<= 1.0x Go");
        report.add(against_go);
    }
    Row connections{std::string(name) + ": connections / TLS handshakes for " + calls + " calls",
                    std::to_string(most_connections) + " / " + std::to_string(most_handshakes)};
    const bool one_and_one =
        most_connections == 1 && (scheme == TestGateway::Scheme::http ? most_handshakes == 0 : most_handshakes == 1);
    connections.target = Target::at_least(1, scheme == TestGateway::Scheme::http ? "1 / 0" : "1 / 1");
    connections.checked = one_and_one ? 1 : 0;
    report.add(connections);
}

}  // namespace

void measure_gateway(const Scale& scale, Report& report) {
    report.section("gateway: the worker against a bare libcurl keep-alive client (floor column)");
    curl_global_init(CURL_GLOBAL_DEFAULT);
    measure_scheme(TestGateway::Scheme::http, scale, report);
    measure_scheme(TestGateway::Scheme::https, scale, report);
    measure_wait_while_preparing(scale, report);
}

}  // namespace vornel::bench
