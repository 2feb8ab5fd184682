// The gateway answered in memory, for driving the promotion operations through their
// entry points: every post is recorded as it was sent and answered with the next of
// the replies given. No network, no deadline.
//
//     MemoryGateway gateway;
//     gateway.answer(testing::content_reply("{...}"));
//     auto plan = generate_direct_plan(configured, gateway.context(), request);
//     ChatRequest sent = gateway.sent();
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "promotion/agent.h"
#include "promotion/chat.h"
#include "support/records.h"
#include "support/reply_texts.h"

namespace vornel::promotion {

// Settings under which the operations go to the gateway.
inline const Config configured{"http://gateway.test", "token", "model-x"};

struct PostedRequest {
    std::string url;
    std::vector<transport::Header> headers;
    std::string body;
    transport::Clock::time_point deadline;
    std::size_t max_body = 0;
    std::optional<platform::Watch> watch;
};

class MemoryGateway {
public:
    // The next post's answer: a reply, or a failure at one of the transport's stages.
    void answer(transport::PostResult result) { answers_.push_back(std::move(result)); }
    void answer(std::string body) { answer(transport::PostReply{200, std::move(body), false}); }

    // A context whose calls post here. A post with no answer left fails the test.
    Context context() {
        Context ctx = Context::with_timeout(std::chrono::seconds(5));
        ctx.post = [this](const transport::PostRequest& request) -> transport::PostResult {
            posted_.push_back({std::string(request.url), request.headers, std::string(request.body), request.deadline,
                               request.max_body, request.watch});
            if (answers_.empty()) {
                ADD_FAILURE() << "posted with no answer left";
                return transport::PostFailure{transport::Stage::call, "no answer"};
            }
            transport::PostResult result = std::move(answers_.front());
            answers_.pop_front();
            return result;
        };
        return ctx;
    }

    const std::vector<PostedRequest>& posted() const { return posted_; }
    // The only request posted, read back into the protocol's record.
    ChatRequest sent() const {
        EXPECT_EQ(posted_.size(), 1u);
        return posted_.empty() ? ChatRequest{} : testing::decoded<ChatRequest>(posted_.back().body);
    }

private:
    std::deque<transport::PostResult> answers_;
    std::vector<PostedRequest> posted_;
};

}  // namespace vornel::promotion
