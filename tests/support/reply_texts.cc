/*
 * Builds reply JSON by joining fixed raw fragments around values that wire::write_string writes as
 * JSON strings, and checks error texts through gtest expectations.
 */
#include "support/reply_texts.h"

#include <gtest/gtest.h>

#include "wire/writer.h"

namespace vornel::testing {

std::string tool_call_reply(std::string_view tool, std::string_view arguments, std::string_view message_extra) {
    std::string reply = R"({"id":"x","usage":{},"choices":[{"finish_reason":"tool_calls","message":{"role":"assistant",)";
    // Goes in unescaped, so a non-empty value must end with its own comma; empty leaves valid
    // JSON.
    reply.append(message_extra);
    reply += R"("tool_calls":[{"id":"call-1","type":"function","function":{"name":)";
    wire::write_string(reply, tool);
    reply += R"(,"arguments":)";
    wire::write_string(reply, arguments);
    return reply + "}}]}}]}";
}

std::string content_reply(std::string_view content) {
    std::string reply = R"({"choices":[{"finish_reason":"stop","message":{"role":"assistant","content":)";
    wire::write_string(reply, content);
    return reply + "}}]}";
}

void expect_error_text(const std::string& text, const std::string& expected) {
    // The prefix alone fails: "context: " expected needs at least one more character after the
    // space.
    if (expected.ends_with(": ")) {
        EXPECT_TRUE(text.starts_with(expected) && text.size() > expected.size())
            << "\"" << text << "\" is not \"" << expected << "\" and more";
    } else {
        EXPECT_EQ(text, expected);
    }
}

}  // namespace vornel::testing
