// post() on Linux: checks the request here, then hands it to vornel-http.so, opened on
// the first post from the directory of the running executable. Keeping libcurl and its
// TLS stack out of the worker's own image keeps them out of every start that never
// reaches a gateway.
#include "transport/http.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "transport/idle_limit.h"
#include "transport/module_abi.h"
#include "transport/proxy.h"
#include "transport/url.h"
#include "transport/url_parts.h"

namespace vornel::transport {
namespace {

Result<std::string> executable_directory() {
    std::string path(PATH_MAX, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) {
        return Error{std::string("find the running executable: ") +
                     (n < 0 ? std::strerror(errno) : "path too long")};
    }
    path.resize(static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/'));
}

template <class Function>
Function entry_point(void* handle, const char* name) {
    return reinterpret_cast<Function>(::dlsym(handle, name));
}

// The module's entry points past its check.
struct Module {
    vornel_http_post_fn post = nullptr;
    vornel_http_prepare_fn prepare = nullptr;
};

Result<Module> load_module() {
    auto directory = executable_directory();
    if (!directory) return wrap("load HTTP transport", directory.error());
    // An absolute path: the module is never looked up in the current directory or on a
    // search path, where someone else could have put a file of that name.
    const std::string path = *directory + "/" VORNEL_HTTP_MODULE_FILE;
    const auto failed = [&](std::string_view why) {
        return Error{"load HTTP transport " + path + ": " + std::string(why)};
    };

    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        return failed(why != nullptr ? why : "unknown error");
    }
    // Closed again when refused, so that a module put right meanwhile is read anew by
    // the next call; once loaded it stays, its connections living as long as the process.
    const auto refuse = [&](std::string_view why) {
        ::dlclose(handle);
        return failed(why);
    };
    // The version first: a module from another build may lack entry points of this one,
    // and "version mismatch" is what that is.
    const auto version = entry_point<vornel_http_abi_version_fn>(handle, VORNEL_HTTP_SYMBOL_ABI_VERSION);
    if (version == nullptr) return refuse("entry points missing");
    if (const int found = version(); found != VORNEL_HTTP_ABI_VERSION) {
        return refuse("version mismatch: the module has interface " + std::to_string(found) +
                      ", this worker needs " + std::to_string(VORNEL_HTTP_ABI_VERSION));
    }
    const Module found{entry_point<vornel_http_post_fn>(handle, VORNEL_HTTP_SYMBOL_POST),
                       entry_point<vornel_http_prepare_fn>(handle, VORNEL_HTTP_SYMBOL_PREPARE)};
    const auto check = entry_point<vornel_http_check_fn>(handle, VORNEL_HTTP_SYMBOL_CHECK);
    if (found.post == nullptr || found.prepare == nullptr || check == nullptr) return refuse("entry points missing");
    // A libcurl without what the module relies on would lose a guarantee silently (a
    // deadline that a hung name lookup outlasts); better no call at all, saying why.
    // Refused, it is closed like any other: left mapped, it is what dlopen would hand
    // back for the same path after the file was put right. The check runs before
    // libcurl is initialised, and an exit handler a library took note of runs when that
    // library is unloaded, so nothing is left pointing into it.
    char why[VORNEL_HTTP_MESSAGE_SIZE] = {};
    if (check(why, sizeof why) != 0) return refuse(why);
    return found;
}

// Loaded on the first post, or ahead of it by prepare(). A failure is not kept: each
// later post tries again, so a worker whose module was missing or broken for a while
// needs no restart, and one whose preparation failed reports that at its first post. No
// lock is held across the load: on a glibc before 2.34 the module brings libpthread in
// with it, and a lock taken before that would be released by other code than took it.
// Posts that race to load it each get the same handle from dlopen, one reference each,
// and publish the same entry points; the module stays loaded for good, so the extra
// reference is never given back. The post entry point is published last, so whoever
// sees it sees the other too.
Result<Module> module() {
    static std::atomic<vornel_http_prepare_fn> prepare = nullptr;
    static std::atomic<vornel_http_post_fn> post = nullptr;
    if (vornel_http_post_fn loaded = post.load(std::memory_order_acquire)) {
        return Module{loaded, prepare.load(std::memory_order_relaxed)};
    }
    auto found = load_module();
    if (found) {
        prepare.store(found->prepare, std::memory_order_relaxed);
        post.store(found->post, std::memory_order_release);
    }
    return found;
}

extern "C" int append_to_body(void* context, const char* data, std::size_t size) {
    try {
        static_cast<std::string*>(context)->append(data, size);
        return 0;
    } catch (...) {
        return 1;  // libcurl's C frames are below us: nothing may be thrown through them
    }
}

extern "C" long idle_limit_ms(const char* keep_alive) {
    return static_cast<long>(
        idle_limit(keep_alive != nullptr ? std::optional<std::string_view>(keep_alive) : std::nullopt).count());
}

// The client's messages may quote what they were given - libcurl, for one, quotes a
// proxy URL it cannot parse whole - so every secret of the call is taken out of them
// here, whatever a library version decides to print.
void redact(std::string& message, std::string_view secret) {
    if (secret.size() < 4) return;  // a short value would mangle ordinary words
    for (std::size_t at = message.find(secret); at != std::string::npos;
         at = message.find(secret, at)) {
        message.replace(at, secret.size(), "[redacted]");
        at += 10;
    }
}

void redact_secrets(std::string& message, const PostRequest& request, const Target& target,
                    const ProxySettings& proxies) {
    // Longest first: a whole URL goes before the password inside it.
    std::vector<std::string> secrets = proxy_secrets(proxies.http.url);
    for (std::string& secret : proxy_secrets(proxies.https.url)) secrets.push_back(std::move(secret));
    add_userinfo_secrets(secrets, target.userinfo);
    for (const Header& header : request.headers) {
        secrets.push_back(header.value);
        // "Bearer <token>": the credential alone too.
        if (const std::size_t space = header.value.find(' '); space != std::string::npos) {
            secrets.push_back(header.value.substr(space + 1));
        }
    }
    std::sort(secrets.begin(), secrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& secret : secrets) redact(message, secret);
}

// libcurl takes a long of milliseconds; a far deadline is clamped to about 24 days.
long timeout_ms(Clock::duration remaining) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
    return ms > INT_MAX ? INT_MAX : static_cast<long>(ms);
}

}  // namespace

bool prepare(std::string_view url) {
    // The parts of the module's preparation, in order, after the load; for a gateway
    // spoken to in plain HTTP the TLS parts are left out. A URL the post would refuse, or
    // a load that fails, ends them, its failure left for the post to meet.
    static constexpr int parts[] = {VORNEL_HTTP_PREPARE_LIBCURL, VORNEL_HTTP_PREPARE_RANDOM, VORNEL_HTTP_PREPARE_TLS,
                                    VORNEL_HTTP_PREPARE_KEYS};
    static std::size_t next = 0;  // 0: the load; then 1 + the index of the next part
    PostRequest request;
    request.url = url;
    const auto target = check_target(request);
    const std::size_t steps = !target ? 0 : target->secure ? 1 + std::size(parts) : 2;
    if (next >= steps) return false;
    auto loaded = module();
    if (!loaded) {
        next = steps;
        return false;
    }
    if (next > 0) loaded->prepare(parts[next - 1]);
    return ++next < steps;
}

PostResult post(const PostRequest& request) {
    auto checked = check_target(request);
    if (!checked) return std::move(checked.error());
    const Target& target = *checked;

    const platform::Environment& environment = *request.environment;
    const ProxySettings proxies = proxy_settings([&environment](const char* name) { return environment.get(name); });
    auto proxy = choose_proxy(proxies, target);
    if (!proxy) return std::move(proxy.error());

    auto loaded = module();
    if (!loaded) return PostFailure{Stage::call, std::move(loaded.error().message)};
    const vornel_http_post_fn module_post = loaded->post;

    const Clock::duration remaining = request.deadline - Clock::now();
    if (remaining <= Clock::duration::zero()) {
        return PostFailure{Stage::call, std::string(deadline_passed_message)};
    }

    std::vector<vornel_http_header> headers;
    headers.reserve(request.headers.size());
    for (const Header& header : request.headers) {
        headers.push_back({header.name.c_str(), header.value.c_str()});
    }

    // Trust is read on every call, as every other setting, and only where TLS is spoken.
    const bool tls = target.secure || text::equal_fold(std::string_view(*proxy).substr(0, 8), "https://");
    const std::string ca_file = tls ? environment.get("SSL_CERT_FILE") : std::string();
    const std::string ca_dir = tls ? environment.get("SSL_CERT_DIR") : std::string();

    PostReply reply;
    vornel_http_request call{};
    call.url = target.url.c_str();
    call.headers = headers.data();
    call.header_count = headers.size();
    call.body = request.body.data();
    call.body_size = request.body.size();
    call.timeout_ms = timeout_ms(remaining);
    call.max_body = request.max_body;
    call.sink = append_to_body;
    call.sink_context = &reply.body;
    call.proxy = proxy->c_str();
    call.ca_file = ca_file.empty() ? nullptr : ca_file.c_str();
    call.ca_dir = ca_dir.empty() ? nullptr : ca_dir.c_str();
    call.watch_fd = request.watch ? request.watch->handle : -1;
    call.idle_limit = idle_limit_ms;

    vornel_http_outcome outcome{};
    module_post(&call, &outcome);
    switch (outcome.stage) {
    case VORNEL_HTTP_DONE:
        reply.status = outcome.status;
        reply.cut = outcome.cut != 0;
        return reply;
    case VORNEL_HTTP_ABANDONED:
        return PostFailure{Stage::call, std::string(request.watch->gone)};
    case VORNEL_HTTP_PROXY_REFUSED:
        // The proxy's page is the proxy's business, and the gateway never saw the call.
        return PostFailure{Stage::call, "the proxy in " + proxy_setting_for(proxies, target).variable +
                                            " refused the call: " + std::to_string(outcome.status) +
                                            " Proxy Authentication Required"};
    default:
        break;
    }
    std::string message = outcome.message;
    redact_secrets(message, request, target, proxies);
    return PostFailure{outcome.stage == VORNEL_HTTP_FAILED_READ ? Stage::read : Stage::call,
                       std::move(message)};
}

}  // namespace vornel::transport
