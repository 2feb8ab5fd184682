// The gateway pipeline the operations share, against a gateway answered in memory: what
// a call hands the transport, and the error text each way of failing gives.
#include <gtest/gtest.h>

#include <string>

#include "memory_gateway.h"
#include "promotion/direct_plan.h"

namespace vornel::promotion {
namespace {

using testing::content_reply;
using testing::decoded;
using testing::expect_error_text;

DirectPlanRequest plan_request() { return decoded<DirectPlanRequest>(R"({"product_name":"保温杯"})"); }

TEST(Gateway, HandsTheTransportTheCallAsConfigured) {
    MemoryGateway gateway;
    gateway.answer(content_reply(R"({"chapters":[{"title":"x"}]})"));
    Context ctx = gateway.context();
    ctx.watch = platform::Watch{platform::NativeHandle{}, "the reader has gone"};
    ASSERT_TRUE(generate_direct_plan(Analyzer({" http://gateway.test/openai// ", " token ", ""}), ctx, plan_request()).ok());

    ASSERT_EQ(gateway.posted().size(), 1u);
    const PostedRequest& posted = gateway.posted()[0];
    EXPECT_EQ(posted.url, "http://gateway.test/openai/v1/chat/completions");
    ASSERT_EQ(posted.headers.size(), 2u);
    EXPECT_EQ(posted.headers[0].name, "Authorization");
    EXPECT_EQ(posted.headers[0].value, "Bearer token");
    EXPECT_EQ(posted.headers[1].name, "Content-Type");
    EXPECT_EQ(posted.headers[1].value, "application/json");
    EXPECT_EQ(posted.max_body, 4u * 1024 * 1024);
    EXPECT_EQ(posted.deadline, ctx.deadline);
    // The handle whose reader's going ends the call reaches the transport.
    ASSERT_TRUE(posted.watch.has_value());
    EXPECT_EQ(posted.watch->handle, ctx.watch->handle);
    EXPECT_EQ(posted.watch->gone, ctx.watch->gone);
}

TEST(Gateway, SaysWhereTheCallFailed) {
    using transport::PostFailure;
    using transport::PostReply;
    using transport::Stage;
    struct Case {
        transport::PostResult answer;
        std::string error;  // the whole text, or the context before the reader's words
        std::string ends = {};
    };
    const Case cases[] = {
        {PostFailure{Stage::request, "bad header"}, "create chat completion request: bad header"},
        {PostFailure{Stage::call, "refused"}, "call openai gateway: refused"},
        {PostFailure{Stage::read, "reset"}, "read openai gateway response: reset"},
        {PostReply{502, "upstream <down>", false}, "openai gateway returned 502: upstream <down>"},
        {PostReply{199, "early", false}, "openai gateway returned 199: early"},
        {PostReply{300, "{\"choices\":[]}", false}, "openai gateway returned 300: {\"choices\":[]}"},
        {PostReply{299, "{\"choices\":[]}", false}, "openai gateway returned no choices"},
        {PostReply{200, "{\"choices\":", false}, "decode openai gateway response: "},
        {PostReply{200, "{\"choices\":{}}", false}, "decode openai gateway response: cannot read object into array at \"choices\""},
        // Only a reply that broke off and does not read says where it was cut.
        {PostReply{200, "{\"choices\":[", true}, "decode openai gateway response: ", " (reply cut at 4 MiB)"},
        {PostReply{200, "{\"choices\":[]}", true}, "openai gateway returned no choices"},
    };
    for (const Case& c : cases) {
        MemoryGateway gateway;
        gateway.answer(c.answer);
        auto plan = generate_direct_plan(Analyzer(configured), gateway.context(), plan_request());
        ASSERT_FALSE(plan.ok()) << c.error;
        SCOPED_TRACE(c.error);
        const std::string& message = plan.error().message;
        expect_error_text(message, c.error);
        EXPECT_TRUE(message.ends_with(c.ends)) << message;
        EXPECT_EQ(message.find("reply cut") != std::string::npos, !c.ends.empty()) << message;
    }
}

}  // namespace
}  // namespace vornel::promotion
