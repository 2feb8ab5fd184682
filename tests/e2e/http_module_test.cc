// The worker's HTTP module refuses a libcurl that could not keep the module's promises,
// and the host reads why in the call's error. A stand-in libcurl (fake_libcurl/) is put
// first on the library path.
#include <gtest/gtest.h>

#include <string>

#include "wire/json.h"
#include "worker_process.h"

namespace vornel {
namespace {

TEST(HttpModule, RefusesALibcurlThatCannotKeepItsPromises) {
    const std::string module = std::string(VORNEL_WORKER_DIR) + "/vornel-http.so";
    const std::string analyze =
        R"({"jsonrpc":"2.0","id":1,"method":"AiPromotion.AnalyzeProduct","params":{"product":{"id":"p"}}})" "\n";
    struct Case {
        const char* variant;
        std::string why;
    };
    const Case cases[] = {
        {"old", "libcurl 7.74.0 is older than 7.87.0, the oldest this module works with"},
        {"no-async", "libcurl 7.88.1 resolves names without an asynchronous resolver, so a "
                     "call's deadline could not bound a name lookup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        const testing::WorkerRun run = testing::run_worker(
            analyze, {{"LD_LIBRARY_PATH", VORNEL_FAKE_LIBCURL_DIR},
                      {"FAKE_LIBCURL", c.variant},
                      {"ORVA_API_BASE_URL", "http://127.0.0.1:9"},
                      {"ORVA_AUTH_TOKEN", "t"}});
        auto response = wire::parse(run.out);
        ASSERT_TRUE(response.ok()) << run.out << run.err;
        EXPECT_EQ((*response)["error"]["message"],
                  "call openai gateway: load HTTP transport " + module + ": " + c.why);
        EXPECT_EQ(run.exit_code, 0);
    }
}

}  // namespace
}  // namespace vornel
