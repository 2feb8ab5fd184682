/*
 * Writes one test line to the worker's log and answers with the timestamp that line carries.
 */
#include "base/text.h"
#include "platform/timestamp.h"
#include "services/handlers.h"

namespace vornel::services {
namespace {

constexpr std::string_view test_line = "[test-log] Vornel worker log test at {timestamp}";

// Also the result type, so a field described here appears in both params and answer.
struct TestLogParams {
    std::string timestamp;
};

template <class M>
void describe(M& m, TestLogParams& p) {
    m("timestamp", p.timestamp);
}

using TestLogResult = TestLogParams;

}  // namespace

channel::Reply write_test_log(const Wiring& wiring, channel::Call& call) {
    TestLogParams request;
    if (!accept_params(call.params(), request)) return invalid_params();
    // An absent or empty timestamp becomes the current local time; other text is used as received,
    // with no format check here.
    if (request.timestamp.empty()) request.timestamp = platform::rfc3339_nano(platform::local_now());
    wiring.logger.print(text::filled(test_line, {{"timestamp", request.timestamp}}));
    return call.answer(TestLogResult{request.timestamp});
}

}  // namespace vornel::services
