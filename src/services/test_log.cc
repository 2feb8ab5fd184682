#include "platform/timestamp.h"
#include "services/services.h"

namespace vornel::services {
namespace {

struct TestLogParams {
    std::string timestamp;
};

template <class M>
void describe(M& m, TestLogParams& p) {
    m("timestamp", p.timestamp);
}

using TestLogResult = TestLogParams;

}  // namespace

channel::Reply write_test_log(wire::Value* params) {
    TestLogParams request;
    if (!accept_params(params, request)) return invalid_params();
    if (request.timestamp.empty()) request.timestamp = platform::rfc3339_nano(platform::local_now());
    worker_logger().print("[test-log] Vornel worker log test at " + request.timestamp);
    return channel::Reply::result(TestLogResult{request.timestamp});
}

}  // namespace vornel::services
