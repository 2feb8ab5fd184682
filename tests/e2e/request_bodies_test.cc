// The exact request each method posts to the gateway, compared byte for byte with a
// fixture file under fixtures/: the prompts, the tool declarations and the documents
// built from the request are written there as text, nowhere else. A prompt changed on
// purpose shows up here as a fixture to update; a prompt changed by accident fails.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "host_lines.h"
#include "support/test_gateway.h"
#include "worker_process.h"

namespace vornel::testing {
namespace {

// A file's bytes; empty, with a failure, when it cannot be read.
std::string fixture(const std::string& name) {
    const std::string path = std::string(VORNEL_FIXTURES_DIR) + "/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(RequestBody, EachMethodPostsItsFixtureByteForByte) {
    struct Case {
        std::string_view method;
        const char* params;
        const char* fixture;  // the body, then one line feed
        std::string reply;
    };
    // No prompt and no model in the requests: the defaults are part of what is pinned.
    const Case cases[] = {
        {analyze_method,
         R"({"product":{"id":"sku-10086","productName":"儿童保温杯 <新款>","category":"水杯/保温杯",)"
         R"("price":89,"roi":1.8,"tags":["316不锈钢","保温"]}})",
         "product_analysis.body.json", tool_call_reply("save_result", "{}")},
        {report_method,
         R"({"projectId":"proj-2026-spring","projectName":"儿童保温杯春季上新",)"
         R"("product":{"id":"sku-10086","productName":"儿童保温杯","category":"水杯/保温杯"},)"
         R"("plans":[{"name":"全站推广","budget":3000,"targetRoi":2.5}],"analysis":{"summary":"点击率高，转化偏低"}})",
         "project_report.body.json", tool_call_reply("save_project_report", R"({"sections":[{"title":"t"}]})")},
        {direct_plan_method,
         R"({"product_name":"儿童保温杯","core_selling_points":"316不锈钢内胆\n12小时长效保温",)"
         R"("product_images":["main.png","detail-1.png"],)"
         R"("data_source":{"ask_everyone_count":36,"review_count":1280,"competitor_count":8,"material_count":15}})",
         "direct_plan.body.json", content_reply(R"({"chapters":[{"title":"t"}]})")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        test::TestGateway gateway;
        gateway.enqueue({.body = c.reply});
        WorkerRun run = run_worker(request_line(1, c.method, c.params), gateway_env(gateway));
        EXPECT_NE(run.out.find(R"("result":)"), std::string::npos) << run.out << run.err;
        const auto requests = gateway.requests();
        ASSERT_EQ(requests.size(), 1u);
        const auto& request = requests[0];
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/v1/chat/completions");
        EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(gateway_token));
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(request.header("Content-Length"), std::to_string(request.body.size()));
        EXPECT_TRUE(request.body + "\n" == fixture(c.fixture))
            << "tests/e2e/fixtures/" << c.fixture << " differs from the body sent:\n" << request.body;
    }
}

}  // namespace
}  // namespace vornel::testing
