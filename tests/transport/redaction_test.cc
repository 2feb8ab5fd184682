// Built beside a stand-in vornel-http.so (echoing_module/) whose failures echo every
// secret of the request, as a client library may (libcurl quotes a proxy URL it cannot
// parse, whole). Here post()'s own redaction shows: the message keeps its words and
// loses every header value and credential, at either stage.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support.h"

namespace vornel::transport {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using transport_test::describe;
using transport_test::gateway_headers;
using transport_test::Post;

TEST(Redaction, NoSecretAClientEchoesLeavesPost) {
    for (const auto& [body, stage] : {std::pair{"call", Stage::call}, std::pair{"read", Stage::read}}) {
        SCOPED_TRACE(body);
        // Not a loopback address: that would never go through the proxy.
        const PostResult result = Post{.url = "http://gateway%2Duser:url%2Fpassword-99@gateway.example:9/v1#part",
                                       .headers = gateway_headers("sk-secret-token-77"),
                                       .body = body,
                                       .environment = {{"http_proxy", "http://proxy-user:proxy-pass-42@127.0.0.1:3128"}}}
                                      .run();
        ASSERT_FALSE(result.ok()) << describe(result);
        EXPECT_EQ(result.error().stage, stage);
        const std::string& message = result.error().message;
        EXPECT_EQ(message,
                  "url=http://[redacted]@gateway.example:9/v1 url-user=[redacted] url-password=[redacted] "
                  "Authorization=[redacted] credential=[redacted] "
                  "Content-Type=[redacted] proxy=[redacted] proxy-password=[redacted]");
        for (const char* secret : {"sk-secret-token-77", "password-99", "gateway-user", "gateway%2Duser",
                                   "proxy-pass-42", "proxy-user"}) {
            EXPECT_THAT(message, Not(HasSubstr(secret)));
        }
    }
}

}  // namespace
}  // namespace vornel::transport
