// Which URLs fail before anything is sent, and at which stage: the host words its
// message differently for a URL that does not parse and one that cannot be posted to.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_gateway.h"
#include "test_support.h"
#include "transport/http.h"

namespace vornel::transport {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using transport_test::describe;
using transport_test::Post;

struct RejectedUrl {
    std::string url;
    Stage stage;
    std::string message;
};

class RejectedUrlTest : public ::testing::TestWithParam<RejectedUrl> {};

TEST_P(RejectedUrlTest, FailsAtItsStageWithItsMessage) {
    const RejectedUrl& c = GetParam();
    const PostResult result = Post{.url = c.url}.run();
    const auto* failure = (result ? nullptr : &result.error());
    ASSERT_NE(failure, nullptr) << describe(result);
    EXPECT_EQ(failure->stage, c.stage) << failure->message;
    EXPECT_THAT(failure->message, HasSubstr(c.message));
}

INSTANTIATE_TEST_SUITE_P(
    DoesNotParse, RejectedUrlTest,
    ::testing::Values(
        RejectedUrl{"127.0.0.1:8080/v1/chat/completions", Stage::request,
                    "first path segment in URL cannot contain colon"},
        RejectedUrl{":8080/v1/chat/completions", Stage::request, "missing protocol scheme"},
        RejectedUrl{"http://gateway.example:abc/v1", Stage::request,
                    R"(invalid port ":abc" after host)"},
        RejectedUrl{"http://gateway.example:80a/v1", Stage::request,
                    R"(invalid port ":80a" after host)"},
        RejectedUrl{"http://[::1]x/v1", Stage::request, R"(invalid port "x" after host)"},
        RejectedUrl{"http://[::1/v1", Stage::request, "missing ']' in host"},
        RejectedUrl{"http://gateway.example/v1/%zz", Stage::request,
                    R"(invalid URL escape "%zz")"},
        RejectedUrl{"http://gateway.example/v1/%4", Stage::request, R"(invalid URL escape "%4")"},
        RejectedUrl{"http://gateway.example/v1#%zz", Stage::request,
                    R"(invalid URL escape "%zz")"},
        RejectedUrl{"http://%41.example/v1", Stage::request, R"(invalid URL escape "%41")"},
        RejectedUrl{"http://gate way.example/v1", Stage::request,
                    R"(invalid character " " in host name)"},
        RejectedUrl{"http://gate{way}.example/v1", Stage::request,
                    R"(invalid character "{" in host name)"},
        RejectedUrl{"http://gate|way.example/v1", Stage::request,
                    R"(invalid character "|" in host name)"},
        RejectedUrl{"http://gate\\way.example/v1", Stage::request,
                    R"(invalid character "\\" in host name)"},
        RejectedUrl{"http://gate^way.example/v1", Stage::request,
                    R"(invalid character "^" in host name)"},
        RejectedUrl{"http://gate`way.example/v1", Stage::request,
                    R"(invalid character "`" in host name)"},
        RejectedUrl{"http://gateway.example/v1\n", Stage::request,
                    "invalid control character in URL"},
        RejectedUrl{" http://gateway.example\t/v1", Stage::request,
                    "invalid control character in URL"},
        RejectedUrl{"http://gateway.example/v1\x7f", Stage::request,
                    "invalid control character in URL"}));

INSTANTIATE_TEST_SUITE_P(
    CannotBePosted, RejectedUrlTest,
    ::testing::Values(
        RejectedUrl{"gateway.example/v1/chat/completions", Stage::call,
                    R"(unsupported protocol scheme "")"},
        RejectedUrl{"//gateway.example/v1/chat/completions", Stage::call,
                    R"(unsupported protocol scheme "")"},
        RejectedUrl{"/v1/chat/completions", Stage::call, R"(unsupported protocol scheme "")"},
        // Letters before the first colon read as a scheme.
        RejectedUrl{"localhost:8080/v1", Stage::call, R"(unsupported protocol scheme "localhost")"},
        RejectedUrl{"ftp://gateway.example/v1", Stage::call,
                    R"(unsupported protocol scheme "ftp")"},
        RejectedUrl{"FILE:///etc/passwd", Stage::call, R"(unsupported protocol scheme "file")"},
        RejectedUrl{"http:///v1/chat/completions", Stage::call, "no Host in request URL"},
        RejectedUrl{"https:/v1/chat/completions", Stage::call, "no Host in request URL"},
        RejectedUrl{"http:gateway.example/v1", Stage::call, "no Host in request URL"}));

// However a base URL's credentials are written, no message shows them: a URL with an
// '@' outside its authority fails whole, naming only its setting; any other is judged
// by what is wrong with its userinfo, host, port or path, and says only that.
TEST(UrlSecretsTest, CredentialsNeverShowInAMessage) {
    const std::string whole = "parse URL: the URL in ORVA_API_BASE_URL is not a valid URL";
    struct Case {
        std::string url;
        std::string message;   // empty: the URL parses, with this userinfo
        std::string userinfo;
    };
    const Case cases[] = {
        {"http://user:Zq7-pass/rest@gateway.example:8080/v1", whole, ""},
        {"http://user:Zq7?pass@gateway.example:8080/v1", whole, ""},
        {"http://user:Zq7#pass@gateway.example:8080/v1", whole, ""},
        // The password's head reads as a port: this would parse, posting the rest of the
        // password in the path to a host that the user names.
        {"http://user:8080/Zq7pass@gateway.example/v1", whole, ""},
        {"http://user:Zq7@pass/rest@gateway.example/v1", whole, ""},
        {"//user:Zq7/pass@gateway.example/v1", whole, ""},
        // Without "//", the user reads as a scheme.
        {"user:Zq7-pass@gateway.example:8080/v1", whole, ""},
        {"http://gateway.example/v1?to=Zq7@pass", whole, ""},
        {"http://user:pass word@gateway.example/v1", "parse URL: invalid userinfo", ""},
        {"http://user:pass%zzword@gateway.example/v1", "parse URL: invalid userinfo", ""},
        {"http://user:Zq7-pass@gateway.example:80a/v1", R"(parse URL: invalid port ":80a" after host)", ""},
        {"http://user:Zq7-pass@gate way.example/v1", R"(parse URL: invalid character " " in host name)", ""},
        {"http://user:Zq7-pass@gateway.example/v1/%zz", R"(parse URL: invalid URL escape "%zz")", ""},
        // The userinfo ends at the authority's last '@'.
        {"http://user:Zq7%2Fpass@gateway.example/v1", "", "user:Zq7%2Fpass"},
        {"http://us@er:Zq7-pass@gateway.example/v1#part", "", "us@er:Zq7-pass"},
        {"http://us%40er:Zq7-pass@gateway.example/v1", "", "us%40er:Zq7-pass"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const auto target = transport_test::target_of(c.url);
        if (c.message.empty()) {
            ASSERT_TRUE(target.ok()) << target.error().message;
            EXPECT_EQ(target->userinfo, c.userinfo);
            EXPECT_EQ(target->host, "gateway.example");
            continue;
        }
        ASSERT_FALSE(target.ok());
        EXPECT_EQ(target.error().stage, Stage::request);
        EXPECT_EQ(target.error().message, c.message);
        for (const char* secret : {"Zq7", "pass", "word"}) {
            EXPECT_THAT(target.error().message, Not(HasSubstr(secret)));
        }
    }
}

// What the gateway sees for URLs that parse in less common forms.
TEST(AcceptedUrlTest, ReachesTheGatewayAsTheHostWouldSendIt) {
    test::TestGateway gateway;
    gateway.set_responder([](const test::RecordedRequest&) { return test::Reply{.body = "{}"}; });
    const std::string authority = "127.0.0.1:" + std::to_string(gateway.port());
    struct Case {
        std::string url;
        std::string target;
    };
    const Case cases[] = {
        {"HTTP://" + authority + "/v1/chat/completions", "/v1/chat/completions"},
        {"http://" + authority + "/v1/chat/completions#ignored", "/v1/chat/completions"},
        {"http://" + authority + "/v1?key=%zz", "/v1?key=%zz"},  // a query is not checked
        {"http://" + authority + "/a b/v1", "/a%20b/v1"},
        {"http://" + authority + "//v1/chat/completions", "//v1/chat/completions"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const PostResult result = Post{.url = c.url}.run();
        ASSERT_TRUE((result).ok()) << describe(result);
        EXPECT_EQ(gateway.requests().back().target, c.target);
    }
}

}  // namespace
}  // namespace vornel::transport
