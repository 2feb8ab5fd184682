// What the promotion unit tests and the end-to-end tests both write: the gateway's chat
// replies, and the check of an error text against the text or the context expected.
#pragma once

#include <string>
#include <string_view>

namespace vornel::testing {

// A gateway reply whose first choice calls `tool` with `arguments` (JSON text, sent as
// a string as the protocol has it); `message_extra` goes into the message before the
// calls, e.g. R"("content":"x",)".
std::string tool_call_reply(std::string_view tool, std::string_view arguments,
                            std::string_view message_extra = {});
// A gateway reply whose first choice says `content`.
std::string content_reply(std::string_view content);

// An error text as expected: `expected` itself, or, when that ends in ": " (a fixed
// context before the reader's or the client's own words), a text that starts with it
// and goes on.
void expect_error_text(const std::string& text, const std::string& expected);

}  // namespace vornel::testing
