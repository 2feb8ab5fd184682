// vornel-http.so through its C entry points, for what post() cannot show on its own:
// the module keeps to the choices the worker hands it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_gateway.h"
#include "support/test_proxy.h"
#include "test_support.h"
#include "transport/module_abi.h"

namespace vornel::transport {
namespace {

std::string own_program() {
    std::string path(PATH_MAX, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    path.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return path;
}

vornel_http_post_fn module_post() {
    std::string path = own_program();
    path = path.substr(0, path.rfind('/')) + "/" VORNEL_HTTP_MODULE_FILE;
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(module, nullptr) << ::dlerror();
    return module == nullptr ? nullptr
                             : reinterpret_cast<vornel_http_post_fn>(::dlsym(module, VORNEL_HTTP_SYMBOL_POST));
}

extern "C" int ignore_body(void*, const char*, std::size_t) { return 0; }

// Runs this one test again in a child of its own, started with `environment` and
// nothing else; the child's exit status, or -1 when it could not be started or ended by
// a signal.
int run_in_child(const char* test, std::vector<std::string> environment) {
    std::string program = own_program();
    std::string filter = std::string("--gtest_filter=") + test;
    char* argv[] = {program.data(), filter.data(), nullptr};
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// libcurl, left to itself, applies its own reading of no_proxy on top of the proxy it is
// given; the worker has already applied its own, so the module must not let it. libcurl
// reads the process's environment, so the check runs where no_proxy says every host
// goes direct: in a child started so, this test program itself.
TEST(HttpModule, TakesTheProxyItIsHandedAsFinal) {
    const char* no_proxy = std::getenv("no_proxy");
    if (no_proxy == nullptr || std::string_view(no_proxy) != "*") {
        EXPECT_EQ(run_in_child("HttpModule.TakesTheProxyItIsHandedAsFinal", {"NO_PROXY=*", "no_proxy=*"}), 0);
        return;
    }
    const vornel_http_post_fn post = module_post();
    ASSERT_NE(post, nullptr);
    test::TestGateway gateway;
    gateway.set_responder([](const test::RecordedRequest&) { return test::Reply{.body = "{}"}; });
    test::TestProxy proxy;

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
