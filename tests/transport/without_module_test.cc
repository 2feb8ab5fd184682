// Built where no vornel-http.so lies beside the executable: the first post must fail
// with a message that says what could not be loaded from where, and never crash.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

#include "test_support.h"

namespace vornel::transport {
namespace {

TEST(WithoutModuleTest, PostFailsTheCallNamingTheModule) {
    char exe[PATH_MAX] = {};
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    std::string directory(exe);
    directory.resize(directory.rfind('/'));

    for (int attempt = 0; attempt < 2; ++attempt) {
        const PostResult result = transport_test::Post{.url = "http://127.0.0.1:9/v1"}.run();
        const auto* failure = (result ? nullptr : &result.error());
        ASSERT_NE(failure, nullptr) << transport_test::describe(result);
        EXPECT_EQ(failure->stage, Stage::call);
        EXPECT_THAT(failure->message,
                    ::testing::StartsWith("load HTTP transport " + directory + "/vornel-http.so: "));
    }
}

}  // namespace
}  // namespace vornel::transport
