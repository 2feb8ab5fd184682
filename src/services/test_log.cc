#include "platform/timestamp.h"
#include "services/services.h"

namespace vornel::services {
namespace {

struct TestLogParams {
    std::string Timestamp;
};

template <class M>
void describe(M& m, TestLogParams& p) {
    m("timestamp", p.Timestamp);
}

using TestLogResult = TestLogParams;

}  // namespace

channel::Reply WriteTestLog(wire::Value* params) {
    TestLogParams request;
    if (!acceptParams(params, request)) return invalidParams();
    if (request.Timestamp.empty()) request.Timestamp = platform::rfc3339_nano(platform::local_now());
    workerLogger().print("[test-log] Vornel worker log test at " + request.Timestamp);
    return channel::result_reply(TestLogResult{request.Timestamp});
}

}  // namespace vornel::services
