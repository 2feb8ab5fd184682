// post() on Linux: checks the request here, then hands it to vornel-http.so, opened on
// the first post from the directory of the running executable. Keeping libcurl and its
// TLS stack out of the worker's own image keeps them out of every start that never
// reaches a gateway.
#include "transport/http.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "base/text.h"
#include "transport/module_abi.h"
#include "transport/proxy.h"
#include "transport/url.h"

namespace vornel::transport {
namespace {

struct Module {
    vornel_http_post_fn post = nullptr;
    std::string failure;  // why the module could not be used, when post is null
};

std::string executable_directory(std::string& failure) {
    std::string path(PATH_MAX, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) {
        failure = std::string("find the running executable: ") +
                  (n < 0 ? std::strerror(errno) : "path too long");
        return {};
    }
    path.resize(static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/'));
}

Module load_module() {
    Module module;
    std::string failure;
    const std::string directory = executable_directory(failure);
    if (!failure.empty()) {
        module.failure = "load HTTP transport: " + failure;
        return module;
    }
    // An absolute path: the module is never looked up in the current directory or on a
    // search path, where someone else could have put a file of that name.
    const std::string path = directory + "/" VORNEL_HTTP_MODULE_FILE;
    const std::string context = "load HTTP transport " + path + ": ";

    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        module.failure = context + (why != nullptr ? why : "unknown error");
        return module;
    }
    // Never closed: its connections are meant to live as long as the process.
    auto version = reinterpret_cast<vornel_http_abi_version_fn>(
        ::dlsym(handle, VORNEL_HTTP_SYMBOL_ABI_VERSION));
    auto post = reinterpret_cast<vornel_http_post_fn>(::dlsym(handle, VORNEL_HTTP_SYMBOL_POST));
    auto check = reinterpret_cast<vornel_http_check_fn>(::dlsym(handle, VORNEL_HTTP_SYMBOL_CHECK));
    if (version == nullptr || post == nullptr || check == nullptr) {
        module.failure = context + "entry points missing";
        return module;
    }
    if (const int found = version(); found != VORNEL_HTTP_ABI_VERSION) {
        module.failure = context + "interface version " + std::to_string(found) + ", expected " +
                         std::to_string(VORNEL_HTTP_ABI_VERSION);
        return module;
    }
    // A libcurl without what the module relies on would lose a guarantee silently (a
    // deadline that a hung name lookup outlasts); better no call at all, saying why.
    char why[VORNEL_HTTP_MESSAGE_SIZE] = {};
    if (check(why, sizeof why) != 0) {
        module.failure = context + why;
        return module;
    }
    module.post = post;
    return module;
}

const Module& module() {
    static const Module loaded = load_module();
    return loaded;
}

extern "C" int append_to_body(void* context, const char* data, std::size_t size) {
    try {
        static_cast<std::string*>(context)->append(data, size);
        return 0;
    } catch (...) {
        return 1;  // libcurl's C frames are below us: nothing may be thrown through them
    }
}

// The client's messages are not expected to echo a header or the URL's userinfo; this
// makes sure of it whatever a library version decides to print.
void redact(std::string& message, std::string_view secret) {
    if (secret.size() < 4) return;  // a short value would mangle ordinary words
    for (std::size_t at = message.find(secret); at != std::string::npos;
         at = message.find(secret, at)) {
        message.replace(at, secret.size(), "[redacted]");
        at += 10;
    }
}

void redact_secrets(std::string& message, const PostRequest& request, const Target& target,
                    const std::string& proxy) {
    redact(message, target.userinfo);
    const std::string proxy_credentials = proxy_userinfo(proxy);
    redact(message, proxy_credentials);
    if (const std::size_t colon = proxy_credentials.find(':'); colon != std::string::npos) {
        redact(message, std::string_view(proxy_credentials).substr(colon + 1));
    }
    for (const Header& header : request.headers) {
        redact(message, header.value);
        // "Bearer <token>": the credential alone too.
        if (const std::size_t space = header.value.find(' '); space != std::string::npos) {
            redact(message, std::string_view(header.value).substr(space + 1));
        }
    }
}

// libcurl takes a long of milliseconds; a far deadline is clamped to about 24 days.
long timeout_ms(Clock::duration remaining) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
    return ms > INT_MAX ? INT_MAX : static_cast<long>(ms);
}

}  // namespace

PostResult post(const PostRequest& request) {
    auto checked = check_target(request.url, request.headers);
    if (!checked) return std::move(checked.error());
    const Target& target = *checked;

    const Module& loaded = module();
    if (loaded.post == nullptr) return PostFailure{Stage::call, loaded.failure};

    const Clock::duration remaining = request.deadline - Clock::now();
    if (remaining <= Clock::duration::zero()) {
        return PostFailure{Stage::call, "deadline passed before the request was sent"};
    }

    std::vector<vornel_http_header> headers;
    headers.reserve(request.headers.size());
    for (const Header& header : request.headers) {
        headers.push_back({header.name.c_str(), header.value.c_str()});
    }

    const std::string proxy = choose_proxy(proxy_settings(platform::getenv), target);
    // Trust is read on every call, as every other setting, and only where TLS is spoken.
    const bool tls = target.secure || text::equal_fold(std::string_view(proxy).substr(0, 8), "https://");
    const std::string ca_file = tls ? platform::getenv("SSL_CERT_FILE") : std::string();
    const std::string ca_dir = tls ? platform::getenv("SSL_CERT_DIR") : std::string();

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
    call.proxy = proxy.c_str();
    call.ca_file = ca_file.empty() ? nullptr : ca_file.c_str();
    call.ca_dir = ca_dir.empty() ? nullptr : ca_dir.c_str();
    call.watch_fd = request.host_output.value_or(-1);

    vornel_http_outcome outcome{};
    loaded.post(&call, &outcome);
    switch (outcome.stage) {
    case VORNEL_HTTP_DONE:
        reply.status = outcome.status;
        reply.cut = outcome.cut != 0;
        return reply;
    case VORNEL_HTTP_ABANDONED:
        return PostFailure{Stage::call, std::string(host_gone_message)};
    default:
        break;
    }
    std::string message = outcome.message;
    redact_secrets(message, request, target, proxy);
    return PostFailure{outcome.stage == VORNEL_HTTP_FAILED_READ ? Stage::read : Stage::call,
                       std::move(message)};
}

}  // namespace vornel::transport
