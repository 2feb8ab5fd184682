// vornel-http.so through its C entry points, for what post() cannot show on its own:
// the module keeps to the choices the worker hands it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "support/test_gateway.h"
#include "support/test_proxy.h"
#include "test_support.h"
#include "transport/module_abi.h"

namespace vornel::transport {
namespace {

using transport_test::ScopedEnv;

vornel_http_post_fn module_post() {
    std::string path(PATH_MAX, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    path.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    path = path.substr(0, path.rfind('/')) + "/" VORNEL_HTTP_MODULE_FILE;
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(module, nullptr) << ::dlerror();
    return module == nullptr ? nullptr
                             : reinterpret_cast<vornel_http_post_fn>(::dlsym(module, VORNEL_HTTP_SYMBOL_POST));
}

extern "C" int ignore_body(void*, const char*, std::size_t) { return 0; }

// libcurl, left to itself, applies its own reading of no_proxy on top of the proxy it is
// given; the worker has already applied its own, so the module must not let it.
TEST(HttpModule, TakesTheProxyItIsHandedAsFinal) {
    const vornel_http_post_fn post = module_post();
    ASSERT_NE(post, nullptr);
    test::TestGateway gateway;
    gateway.set_responder([](const test::RecordedRequest&) { return test::Reply{.body = "{}"}; });
    test::TestProxy proxy;
    const ScopedEnv upper("NO_PROXY", "*");
    const ScopedEnv lower("no_proxy", "*");

    const std::string url = gateway.base_url() + "/v1/chat/completions";
    const std::string proxy_url = proxy.url();
    const std::string body = "{}";
    vornel_http_request request{};
    request.url = url.c_str();
    request.body = body.data();
    request.body_size = body.size();
    request.timeout_ms = 5000;
    request.max_body = 1024;
    request.sink = ignore_body;
    request.proxy = proxy_url.c_str();
    request.watch_fd = -1;
    vornel_http_outcome outcome{};
    post(&request, &outcome);
    ASSERT_EQ(outcome.stage, VORNEL_HTTP_DONE) << outcome.message;
    EXPECT_EQ(outcome.status, 200);
    EXPECT_EQ(proxy.requests().size(), 1u);
}

}  // namespace
}  // namespace vornel::transport
