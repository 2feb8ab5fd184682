// A loopback stand-in for the chat-completions gateway: a real HTTP or HTTPS server on
// 127.0.0.1 that answers with scripted replies, records every request and counts the
// connections and TLS handshakes it saw. One port, no routing: every path is answered.
//
//     vornel::test::TestGateway gateway(vornel::test::TestGateway::Scheme::https);
//     gateway.enqueue({.status = 200, .body = R"({"choices":[]})"});
//     env.emplace_back("SSL_CERT_FILE", gateway.ca_file());      // trust its authority
//     env.emplace_back("ORVA_API_BASE_URL", gateway.base_url());  // https://127.0.0.1:PORT
//     ... run the worker with `env`, or the client with an environment holding both ...
//     ASSERT_EQ(gateway.requests().size(), 1u);
//     EXPECT_EQ(gateway.requests()[0].target, "/v1/chat/completions");
//     EXPECT_EQ(gateway.connections(), 1);
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct ssl_ctx_st;  // OpenSSL's SSL_CTX

namespace vornel::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What the gateway answers to one request.
struct Reply {
    int status = 200;
    std::string body{};
    std::string content_type = "application/json";
    HeaderList headers{};                // added to the reply, e.g. {"Location", "..."}
    std::chrono::milliseconds delay{0};  // waited before the head is sent
    // When set, the head announces the whole body but only this many of its bytes are
    // sent; then the gateway waits `stall` and drops the connection.
    std::optional<std::size_t> send_only{};
    std::chrono::milliseconds stall{0};
    // When set, the connection is closed once the request has been read, with no reply
    // at all: a load balancer's idle timeout, or a gateway restarted mid-call.
    bool drop = false;
};

struct RecordedRequest {
    std::string method;
    std::string target;   // the request target as sent: path and query
    std::string version;  // "HTTP/1.1"
    HeaderList headers;   // names as sent; not in the order sent
    std::string body{};
    int connection = 0;   // requests on one connection share it; numbered from 1

    // The first value of the header, its name matched in any case.
    std::optional<std::string> header(std::string_view name) const;
};

class TestGateway {
public:
    enum class Scheme { http, https };

    // Listens on an ephemeral port until stopped or destroyed. For https it first makes
    // an authority and a certificate for 127.0.0.1, localhost and remote_name signed by it; with
    // ask_client_certificate it asks each client for a certificate and takes none too.
    // An idle kept-alive connection is closed after `keep_alive` (TLS: close_notify, then
    // FIN), which every reply announces as "Keep-Alive: timeout=N".
    explicit TestGateway(Scheme scheme = Scheme::http, bool ask_client_certificate = false,
                         std::chrono::seconds keep_alive = std::chrono::seconds(60));
    ~TestGateway();
    TestGateway(const TestGateway&) = delete;
    TestGateway& operator=(const TestGateway&) = delete;

    std::string base_url() const;  // "http://127.0.0.1:PORT" or "https://...", no slash
    // The same under another name for 127.0.0.1: localhost, or remote_name (private_hosts.h),
    // which the certificate names too.
    std::string base_url_as(std::string_view host) const;
    int port() const;
    // PEM file of the authority behind the certificate, for SSL_CERT_FILE; empty for
    // http. Removed when the gateway is destroyed.
    const std::string& ca_file() const;
    // The file name OpenSSL looks the authority up by in a hashed directory ("1a2b3c4d.0").
    std::string ca_hashed_name() const;
    // The gateway's own key and certificate (https), for a test's own TLS server that
    // clients trusting ca_file() take for the gateway.
    void use_credentials(ssl_ctx_st* context) const;

    // Replies are used in the order queued, one per request. When none is queued the
    // responder answers; without a responder the answer is 500 "no scripted reply".
    void enqueue(Reply reply);
    void set_responder(std::function<Reply(const RecordedRequest&)> responder);

    std::vector<RecordedRequest> requests() const;
    int connections() const;  // TCP connections accepted
    int handshakes() const;   // TLS handshakes completed (resumed ones included)

    // Drops every connection it holds (FIN, no close_notify), as a gateway does with idle
    // ones when it restarts or a load balancer forgets them; keeps listening.
    void drop_connections();

    // Ends delays and stalls at once, closes every connection and joins the threads.
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vornel::test
