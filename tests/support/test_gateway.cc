#include "support/test_gateway.h"

#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <ctime>

#include "support/private_hosts.h"

namespace vornel::test {
namespace {

// The server's threads write to sockets whose clients may have gone (a client that cut
// a long body, or gave up at its deadline). SIGPIPE is blocked in those threads only,
// so the test process keeps the default action and a client that raised it would
// still be caught.
void block_sigpipe_in_this_thread() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
}

// httplib hands each accepted socket to its task queue, which makes the queue the one
// place that sees every connection, including those that never carry a request.
class ConnectionThreads : public httplib::TaskQueue {
public:
    explicit ConnectionThreads(std::atomic<int>& accepted) : accepted_(accepted) {}

    void enqueue(std::function<void()> task) override {
        ++accepted_;
        std::lock_guard lock(mutex_);
        threads_.emplace_back([task = std::move(task)] {
            block_sigpipe_in_this_thread();
            task();
        });
    }

    void shutdown() override {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        for (auto& thread : threads) thread.join();
    }

private:
    std::atomic<int>& accepted_;
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

template <class T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Freer<X509, X509_free>>;

void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test gateway: ") + what);
}

void add_extension(X509* cert, X509V3_CTX* context, int nid, const char* value) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value);
    require(extension != nullptr, "make certificate extension");
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for `key`: the authority's own when issuer is null, else a server
// certificate for 127.0.0.1 and localhost signed by the issuer.
CertPtr make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer,
                         EVP_PKEY* issuer_key, long serial) {
    CertPtr cert(X509_new());
    require(cert != nullptr, "allocate certificate");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("vornel tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);

    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    add_extension(cert.get(), &context, NID_subject_key_identifier, "hash");
    if (issuer == nullptr) {
        add_extension(cert.get(), &context, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), &context, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(cert.get(), &context, NID_authority_key_identifier, "keyid:always");
        add_extension(cert.get(), &context, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), &context, NID_key_usage, "critical,digitalSignature");
        add_extension(cert.get(), &context, NID_ext_key_usage, "serverAuth");
        const std::string names = "IP:127.0.0.1,DNS:localhost,DNS:" + std::string(remote_name);
        add_extension(cert.get(), &context, NID_subject_alt_name, names.c_str());
    }
    require(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0,
            "sign certificate");
    return cert;
}

int handshake_counted_index() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

const std::map<std::string, bool, httplib::detail::ci>& server_made_headers() {
    // httplib adds these to the request it hands over; no client sent them.
    static const std::map<std::string, bool, httplib::detail::ci> names{
        {"REMOTE_ADDR", true}, {"REMOTE_PORT", true}, {"LOCAL_ADDR", true}, {"LOCAL_PORT", true}};
    return names;
}

// httplib (0.11) lets an idle keep-alive connection outlive stop() until its keep-alive
// timeout, and offers no way to reach the sockets it accepted. They are found instead
// as this process's sockets bound to the gateway's own port with a peer (the listening
// socket has none), from one peer port or any (0). Only shut down, never closed: the
// thread that owns each closes it.
void shut_down_accepted_sockets(int port, int peer_port = 0) {
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) return;
    while (const dirent* entry = ::readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        struct stat info {};
        if (fd <= 2 || fd == ::dirfd(fds) || ::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) {
            continue;
        }
        sockaddr_in local{}, peer{};
        socklen_t local_size = sizeof local, peer_size = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) == 0 &&
            local.sin_family == AF_INET && ntohs(local.sin_port) == port &&
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) == 0 &&
            (peer_port == 0 || ntohs(peer.sin_port) == peer_port)) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    ::closedir(fds);
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() &&
            std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            return value;
        }
    }
    return std::nullopt;
}

struct TestGateway::State {
    Scheme scheme = Scheme::http;
    bool ask_client_certificate = false;
    std::unique_ptr<httplib::Server> server;
    std::thread listener;
    int port = 0;
    std::string directory;  // holds ca.pem for https
    std::string ca_file;
    KeyPtr key;
    CertPtr certificate;

    std::atomic<int> connections{0};
    std::atomic<int> handshakes{0};

    mutable std::mutex mutex;
    std::condition_variable stopping_changed;
    bool stopping = false;
    std::deque<Reply> replies;
    std::function<Reply(const RecordedRequest&)> responder;
    std::vector<RecordedRequest> requests;
    std::map<int, int> connection_by_remote_port;

    // Waits unless the gateway is being stopped; a stop ends the wait at once.
    void wait(std::chrono::milliseconds duration) {
        std::unique_lock lock(mutex);
        stopping_changed.wait_for(lock, duration, [this] { return stopping; });
    }

    static void on_tls_event(const SSL* ssl, int where, int) {
        if ((where & SSL_CB_HANDSHAKE_DONE) == 0) return;
        // TLS 1.3 reports a "handshake done" again for messages after the handshake;
        // each connection's handshake is counted once.
        auto* mutable_ssl = const_cast<SSL*>(ssl);
        if (SSL_get_ex_data(mutable_ssl, handshake_counted_index()) != nullptr) return;
        SSL_set_ex_data(mutable_ssl, handshake_counted_index(), mutable_ssl);
        auto* self = static_cast<State*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
        ++self->handshakes;
    }

    void make_credentials() {
        KeyPtr ca_key(EVP_EC_gen("P-256"));
        key.reset(EVP_EC_gen("P-256"));
        require(ca_key && key, "generate keys");
        const long serial = static_cast<long>(std::time(nullptr));
        // A name of its own: OpenSSL picks an issuer by name, so two test authorities of
        // the same name trusted at once would stand in each other's way.
        static std::atomic<int> made{0};
        const std::string ca_name = "vornel test authority " + std::to_string(::getpid()) + "-" +
                                    std::to_string(++made);
        CertPtr ca = make_certificate(ca_key.get(), ca_name.c_str(), nullptr, nullptr, serial);
        certificate = make_certificate(key.get(), "127.0.0.1", ca.get(), ca_key.get(), serial + 1);

        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vornel-gateway-XXXXXX";
        require(::mkdtemp(pattern.data()) != nullptr, "make temporary directory");
        directory = pattern;
        ca_file = directory + "/ca.pem";
        std::FILE* file = std::fopen(ca_file.c_str(), "w");
        require(file != nullptr, "create authority file");
        const bool written = PEM_write_X509(file, ca.get()) == 1;
        require(std::fclose(file) == 0 && written, "write authority file");
    }

    bool set_up_tls(SSL_CTX& context) {
        if (ask_client_certificate) {
            SSL_CTX_set_verify(&context, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
        }
        return SSL_CTX_use_certificate(&context, certificate.get()) == 1 &&
               SSL_CTX_use_PrivateKey(&context, key.get()) == 1 &&
               SSL_CTX_set_app_data(&context, this) == 1 &&
               (SSL_CTX_set_info_callback(&context, &State::on_tls_event), true);
    }

    RecordedRequest record(const httplib::Request& request) {
        RecordedRequest recorded;
        recorded.method = request.method;
        recorded.target = request.target;
        recorded.version = request.version;
        recorded.body = request.body;
        for (const auto& [name, value] : request.headers) {
            if (server_made_headers().count(name) == 0) recorded.headers.emplace_back(name, value);
        }
        return recorded;
    }

    void handle(const httplib::Request& request, httplib::Response& response) {
        RecordedRequest recorded = record(request);
        Reply reply{.status = 500, .body = "no scripted reply", .content_type = "text/plain"};
        std::function<Reply(const RecordedRequest&)> respond;
        {
            std::lock_guard lock(mutex);
            auto [at, added] = connection_by_remote_port.try_emplace(
                request.remote_port, static_cast<int>(connection_by_remote_port.size()) + 1);
            (void)added;
            recorded.connection = at->second;
            requests.push_back(recorded);
            if (!replies.empty()) {
                reply = std::move(replies.front());
                replies.pop_front();
            } else if (responder) {
                respond = responder;
            }
        }
        if (respond) reply = respond(recorded);

        if (reply.drop) {
            shut_down_accepted_sockets(port, request.remote_port);
            return;
        }
        if (reply.delay.count() > 0) wait(reply.delay);
        response.status = reply.status;
        for (const auto& [name, value] : reply.headers) response.set_header(name, value);
        if (!reply.send_only) {
            response.set_content(reply.body, reply.content_type);
            return;
        }
        auto body = std::make_shared<std::string>(std::move(reply.body));
        const std::size_t sent = std::min(*reply.send_only, body->size());
        const auto stall = reply.stall;
        response.set_content_provider(
            body->size(), reply.content_type,
            [this, body, sent, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset == 0 && sent > 0) sink.write(body->data(), sent);
                wait(stall);
                return false;  // httplib drops the connection mid-body
            });
    }
};

TestGateway::TestGateway(Scheme scheme, bool ask_client_certificate, std::chrono::seconds keep_alive)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.scheme = scheme;
    s.ask_client_certificate = ask_client_certificate;
    // httplib's server sets SIGPIPE to be ignored process-wide. Its threads block the
    // signal instead (ConnectionThreads), and the test process gets its own setting
    // back, so a client under test that lets SIGPIPE through is still caught.
    struct sigaction sigpipe_before {};
    ::sigaction(SIGPIPE, nullptr, &sigpipe_before);
    if (scheme == Scheme::https) {
        s.make_credentials();
        s.server = std::make_unique<httplib::SSLServer>(
            [&s](SSL_CTX& context) { return s.set_up_tls(context); });
    } else {
        s.server = std::make_unique<httplib::Server>();
    }
    ::sigaction(SIGPIPE, &sigpipe_before, nullptr);
    require(s.server->is_valid(), "set up server");
    s.server->new_task_queue = [&s] { return new ConnectionThreads(s.connections); };
    // Clients here keep one connection for many calls; httplib would close it after 5.
    s.server->set_keep_alive_max_count(1000000);
    s.server->set_keep_alive_timeout(keep_alive.count());
    // httplib writes a reply's head and body separately; with Nagle's algorithm the body
    // waits for the client's delayed acknowledgement, 40 ms a call.
    s.server->set_tcp_nodelay(true);

    const auto handler = [&s](const httplib::Request& request, httplib::Response& response) {
        s.handle(request, response);
    };
    s.server->Post(".*", handler);
    s.server->Get(".*", handler);
    s.server->Put(".*", handler);
    s.server->Patch(".*", handler);
    s.server->Delete(".*", handler);
    s.server->Options(".*", handler);

    s.port = s.server->bind_to_any_port("127.0.0.1");
    require(s.port > 0, "bind 127.0.0.1");
    s.listener = std::thread([&s] {
        block_sigpipe_in_this_thread();
        s.server->listen_after_bind();
    });
    // stop() does nothing to a server that has not started listening yet.
    while (!s.server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestGateway::~TestGateway() {
    stop();
    if (!state_->directory.empty()) {
        std::remove(state_->ca_file.c_str());
        ::rmdir(state_->directory.c_str());
    }
}

void TestGateway::drop_connections() { shut_down_accepted_sockets(state_->port); }

void TestGateway::stop() {
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        s.stopping = true;
    }
    s.stopping_changed.notify_all();
    if (s.listener.joinable()) {
        s.server->stop();
        shut_down_accepted_sockets(s.port);
        s.listener.join();
    }
}

std::string TestGateway::base_url() const { return base_url_as("127.0.0.1"); }

std::string TestGateway::base_url_as(std::string_view host) const {
    return std::string(state_->scheme == Scheme::https ? "https" : "http") + "://" + std::string(host) + ":" +
           std::to_string(state_->port);
}

int TestGateway::port() const { return state_->port; }

const std::string& TestGateway::ca_file() const { return state_->ca_file; }

std::string TestGateway::ca_hashed_name() const {
    std::FILE* file = std::fopen(state_->ca_file.c_str(), "r");
    require(file != nullptr, "open authority file");
    X509* ca = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    require(ca != nullptr, "read authority file");
    char name[16];
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(ca));
    X509_free(ca);
    return name;
}

void TestGateway::use_credentials(ssl_ctx_st* context) const {
    require(state_->certificate != nullptr, "credentials of a gateway that speaks no TLS");
    require(SSL_CTX_use_certificate(context, state_->certificate.get()) == 1 &&
                SSL_CTX_use_PrivateKey(context, state_->key.get()) == 1,
            "use the gateway's credentials");
}

void TestGateway::enqueue(Reply reply) {
    std::lock_guard lock(state_->mutex);
    state_->replies.push_back(std::move(reply));
}

void TestGateway::set_responder(std::function<Reply(const RecordedRequest&)> responder) {
    std::lock_guard lock(state_->mutex);
    state_->responder = std::move(responder);
}

std::vector<RecordedRequest> TestGateway::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

int TestGateway::connections() const { return state_->connections.load(); }

int TestGateway::handshakes() const { return state_->handshakes.load(); }

}  // namespace vornel::test
