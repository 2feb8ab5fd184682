// Built where no vornel-http.so lies beside the executable: a post must fail with a
// message that says what could not be loaded from where, and never crash, also after a
// preparation ahead that failed; and once a usable module is put in place, the next post
// of the same process uses it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

#include "support/test_gateway.h"
#include "test_support.h"
#include "transport/module_abi.h"

namespace vornel::transport {
namespace {

std::string post_failure(const std::string& url) {
    const PostResult result = transport_test::Post{.url = url}.run();
    if (result) return "no failure";
    EXPECT_EQ(result.error().stage, Stage::call);
    return result.error().message;
}

TEST(WithoutModuleTest, PostFailsUntilAUsableModuleIsInPlace) {
    char exe[PATH_MAX] = {};
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    const std::filesystem::path module = std::filesystem::path(exe).parent_path() / "vornel-http.so";
    const std::string context = "load HTTP transport " + module.string() + ": ";
    std::filesystem::remove(module);  // left by a run that was cut short
    struct Cleanup {
        std::filesystem::path file;
        ~Cleanup() { std::filesystem::remove(file); }
    } const cleanup{module};
    test::TestGateway gateway;
    gateway.set_responder([](const test::RecordedRequest&) { return test::Reply{.body = "{}"}; });
    const std::string url = gateway.base_url() + "/v1/chat/completions";

    const auto put_in_place = [&](const char* stand_in) {
        std::filesystem::remove(module);
        std::filesystem::copy_file(stand_in, module);
    };
    // Prepared ahead with a module that its check refuses: nothing is said, nothing kept,
    // and the post reports the refusal as it would have without the preparation.
    put_in_place(VORNEL_REFUSING_MODULE_PATH);
    while (prepare(url)) {
    }
    EXPECT_EQ(post_failure(url), context + VORNEL_STAND_IN_REFUSAL);
    std::filesystem::remove(module);

    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_THAT(post_failure(url), ::testing::StartsWith(context));
    }
    // Left behind by an older build, or put there by a newer one: refused either way.
    const std::string needs = ", this worker needs " + std::to_string(VORNEL_HTTP_ABI_VERSION);
    put_in_place(VORNEL_OLDER_MODULE_PATH);
    EXPECT_EQ(post_failure(url), context + "version mismatch: the module has interface " +
                                     std::to_string(VORNEL_HTTP_ABI_VERSION - 1) + needs);
    put_in_place(VORNEL_NEWER_MODULE_PATH);
    EXPECT_EQ(post_failure(url), context + "version mismatch: the module has interface " +
                                     std::to_string(VORNEL_HTTP_ABI_VERSION + 1) + needs);
    // Of this interface, but refused by its own check: closed as well, so the module put
    // right below is read anew rather than the refused one handed back.
    put_in_place(VORNEL_REFUSING_MODULE_PATH);
    EXPECT_EQ(post_failure(url), context + VORNEL_STAND_IN_REFUSAL);
    // Put right: no restart needed.
    put_in_place(VORNEL_HTTP_MODULE_PATH);
    const PostResult result = transport_test::Post{.url = url}.run();
    ASSERT_TRUE(result.ok()) << transport_test::describe(result);
    EXPECT_EQ(gateway.requests().size(), 1u);
}

}  // namespace
}  // namespace vornel::transport
