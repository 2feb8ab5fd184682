// AiPromotion.AnalyzeProduct as a host meets it: what it needs before calling, what it
// sends (the exact body is request_bodies_test's), and what it makes of the model's
// call of save_result. Failures every method shares are in gateway_outcomes_test.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "host_lines.h"
#include "support/test_gateway.h"
#include "wire/reader.h"
#include "wire/writer.h"
#include "worker_process.h"

namespace vornel::testing {
namespace {

// Each test starts the worker with one request line and an environment, then compares standard
// output, standard error and, where a local gateway stands in for the model, the requests it
// recorded. analyze_line builds the request; the expected answer is written out in full, or
// error_text takes the message from an error answer. A gateway's reply has to be set before
// run_worker, and its requests are read after it returns. Failures are expected twice: in the
// answer under this code, and, in the tests that read the log, as the same text there.
constexpr std::int64_t analyze_failed = -32020;

// The id 3 is repeated in the expected answers, in one place as the literal "id":3, so it can't be
// changed here alone.
std::string analyze_line(std::string_view params) { return request_line(3, analyze_method, params); }

// The cases fix the order of the checks: parameters that can't be read come first, then the base
// URL, the token and the product. "{}" with no environment lacks all three settings and names the
// URL; with a URL added it names the token. A base URL of slashes alone and a token of blanks
// count as missing.
TEST(AnalyzeProduct, NeedsTheGatewaySettingsAndAProduct) {
    struct Case {
        Env env;
        const char* params;
        std::string response;
    };
    const std::string invalid_params = error_line(3, -32602, "invalid params");
    // A product that is null or an empty object is missing, while an array or a string is invalid.
    // 1e400 is beyond a double: inside the product it makes the parameters invalid, but in the
    // unread member "x" it is passed over and the null product is reported.
    const Case cases[] = {
        {{}, "{}", error_line(3, analyze_failed, "ORVA_API_BASE_URL is required")},
        {{{"ORVA_API_BASE_URL", "///"}, {"ORVA_AUTH_TOKEN", "t"}}, R"({"product":{"id":"p"}})",
         error_line(3, analyze_failed, "ORVA_API_BASE_URL is required")},
        {{{"ORVA_API_BASE_URL", "http://127.0.0.1:9"}}, "{}", error_line(3, analyze_failed, "ORVA_AUTH_TOKEN is required")},
        {{{"ORVA_API_BASE_URL", "http://127.0.0.1:9"}, {"ORVA_AUTH_TOKEN", " \n"}}, "{}",
         error_line(3, analyze_failed, "ORVA_AUTH_TOKEN is required")},
        {{{"ORVA_API_BASE_URL", "http://127.0.0.1:9"}, {"ORVA_AUTH_TOKEN", "t"}}, R"({"product":null})",
         error_line(3, analyze_failed, "product is required")},
        {{{"ORVA_API_BASE_URL", "http://127.0.0.1:9"}, {"ORVA_AUTH_TOKEN", "t"}}, R"({"product":{}})",
         error_line(3, analyze_failed, "product is required")},
        {{{"ORVA_API_BASE_URL", "http://127.0.0.1:9"}, {"ORVA_AUTH_TOKEN", "t"}}, R"({"product":null,"x":1e400})",
         error_line(3, analyze_failed, "product is required")},
        {{}, R"({"product":{"id":"p","n":[1e400]}})", invalid_params},
        {{}, R"({"product":[]})", invalid_params},
        {{}, R"({"product":"p"})", invalid_params},
    };
    for (const auto& c : cases) {
        WorkerRun run = run_worker(analyze_line(c.params), c.env);
        EXPECT_EQ(run.out, c.response + "\n") << c.params;
    }
}

TEST(AnalyzeProduct, PostsTheRequestAndReturnsTheToolArguments) {
    test::TestGateway gateway;
    // The arguments come back with their members sorted: "summary" is given first here, yet
    // "actions" leads in the answer expected below.
    gateway.enqueue({.status = 200,
                     .body = tool_call_reply("save_result", R"({"summary":"好","actions":[]})", R"("content":"说明",)")});
    // Blanks around the URL and slashes after it are trimmed.
    const std::string padded_url = std::string(" ").append(gateway.base_url()).append("/// ");
    // The token is padded with an ideographic space and a line feed, so the Authorization check
    // below shows that trimming covers more than ASCII blanks. The blank model setting must not
    // displace the request's own model.
    Env env = {{"ORVA_API_BASE_URL", padded_url},
               {"ORVA_AUTH_TOKEN", "\u3000secret-token\n"},
               {"ORVA_AI_PROMOTION_MODEL", "  "}};
    WorkerRun run = run_worker(analyze_line(R"({"product":{"productName":"A&B","id":"p-1"},"prompt":"  要求 ","model":" m1 "})"), env);
    EXPECT_EQ(run.out, result_line(3, R"({"productId":"p-1","prompt":"要求","result":{"actions":[],"summary":"好"},)"
                                      R"("content":"说明","toolCallId":"call-1","model":"m1"})") + "\n");
    EXPECT_EQ(logged(run.err), std::vector<std::string>{"[ai-promotion-agent] analyze saved result for product=p-1"});
    EXPECT_EQ(run.err.find("secret-token"), std::string::npos);

    auto requests = gateway.requests();
    // Exactly one request is expected, so a repeated call fails here too; the assertion also
    // guards the index below.
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/v1/chat/completions");
    EXPECT_EQ(r.header("Authorization"), "Bearer secret-token");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // The request's own model and prompt, trimmed, and the product indented as sent.
    auto body = wire::parse(r.body);
    ASSERT_TRUE(body.ok()) << r.body;
    EXPECT_EQ((*body)["model"], "m1");
    ASSERT_EQ((*body)["messages"].size(), 2u) << r.body;
    const std::string user = (*body)["messages"][1]["content"];
    EXPECT_TRUE(user.ends_with("\n\n商品数据：\n{\n  \"id\": \"p-1\",\n  \"productName\": \"A\\u0026B\"\n}\n\n分析要求：\n要求"))
        << user;
}

// Arguments of "null" are a valid call and give a null result. The id 42 is not a string, so the
// answer has no productId and the log line ends after "product=".
TEST(AnalyzeProduct, DefaultsAndOmittedMembers) {
    test::TestGateway gateway;
    // No call id and no content: neither is answered.
    gateway.enqueue({.status = 200,
                     .body = R"({"choices":[{"message":{"tool_calls":[{"function":{"name":"save_result","arguments":"null"}}]}}]})"});
    // A path in the base URL is kept and its last slash dropped, giving
    // /prefix/v1/chat/completions.
    Env env = {{"ORVA_API_BASE_URL", gateway.base_url() + "/prefix/"}, {"ORVA_AUTH_TOKEN", "t"}};
    WorkerRun run = run_worker(analyze_line(R"({"product":{"id":42},"prompt":" \t"})"), env);
    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.target, "/prefix/v1/chat/completions");
    auto body = wire::parse(request.body);
    ASSERT_TRUE(body.ok()) << request.body;
    EXPECT_EQ((*body)["model"], "deepseek-v4-flash");

    // A blank prompt is the default one (request_bodies_test holds its text), sent and
    // answered alike.
    const std::string user = (*body)["messages"][1]["content"];
    const std::string requirements = "\n\n分析要求：\n";
    // This has to stop the test: npos plus the heading's length would wrap round to a small
    // offset, and substr would then return a wrong prompt without failing.
    ASSERT_NE(user.find(requirements), std::string::npos) << user;
    const std::string prompt = user.substr(user.find(requirements) + requirements.size());
    EXPECT_FALSE(prompt.empty());
    // The prompt is written back as a JSON string, quotes included, so that characters needing
    // escapes match the answer whatever the default text holds.
    std::string quoted;
    wire::write_string(quoted, prompt);
    EXPECT_EQ(run.out, result_line(3, R"({"prompt":)" + quoted + R"(,"result":null,"model":"deepseek-v4-flash"})") + "\n");
    EXPECT_EQ(logged(run.err), std::vector<std::string>{"[ai-promotion-agent] analyze saved result for product="});
}

// The integer -0 keeps its sign in a free-form value, in the answer and in what the
// model is sent; a number beyond the double range where nothing reads it is passed over.
TEST(AnalyzeProduct, FreeFormNumbersKeepTheirSign) {
    test::TestGateway gateway;
    std::string reply = tool_call_reply("save_result", R"({"n":-0,"f":-0.0,"z":0})");
    // Position 1 is just after the reply's opening brace; the inserted member brings its own
    // comma, so another member must follow it.
    reply.insert(1, R"("usage":{"total_tokens":1e400},)");
    gateway.enqueue({.status = 200, .body = reply});
    WorkerRun run = run_worker(analyze_line(R"({"product":{"id":"p","n":-0}})"), gateway_env(gateway));
    // -0.0 loses its fraction but not its sign, and plain 0 gains none.
    EXPECT_NE(run.out.find(R"(,"result":{"f":-0,"n":-0,"z":0},"toolCallId":"call-1",)"), std::string::npos) << run.out;
    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 1u);
    auto body = wire::parse(requests[0].body);
    ASSERT_TRUE(body.ok());
    const std::string user = (*body)["messages"][1]["content"];
    // The line feed in the pattern shows that nothing, such as ".0", follows the -0.
    EXPECT_NE(user.find("\"n\": -0\n"), std::string::npos) << user;
}

TEST(AnalyzeProduct, ReadsOnlyTheSaveResultCall) {
    // The brackets balance, so depth is the only thing wrong with this text. It travels as a
    // string inside the reply, where its levels don't count towards the depth of the reply itself.
    const std::string deep = std::string(wire::max_depth + 1, '[') + std::string(wire::max_depth + 1, ']');
    struct Case {
        std::string reply;
        std::string message;  // the whole text, or what it starts with when it ends in ": "
    };
    // Usable JSON in the message's content does not replace a call, and the function's name is
    // matched with its case. The -1e400 is nested in a list nobody asks for by name, but the
    // arguments are kept whole, so it fails the call, unlike the number in "usage" above.
    const Case cases[] = {
        {content_reply(R"({"summary":"x"})"), "model did not call save_result"},
        {tool_call_reply("Save_Result", "{}"), "model did not call save_result"},
        {tool_call_reply("save_result", "not json"), "decode save_result arguments: "},
        {tool_call_reply("save_result", "[1]"), "decode save_result arguments: cannot read array into object"},
        {tool_call_reply("save_result", R"({"a":[1,-1e400]})"), "decode save_result arguments: number overflow parsing '-1e400'"},
        // Nested past the reader's limit inside the arguments' text.
        {tool_call_reply("save_result", deep), "decode save_result arguments: "},
    };
    for (const auto& c : cases) {
        test::TestGateway gateway;
        gateway.enqueue({.status = 200, .body = c.reply});
        WorkerRun run = run_worker(analyze_line(R"({"product":{"id":"p"}})"), gateway_env(gateway));
        const std::string text = error_text(run.out, analyze_failed);
        expect_error_text(text, c.message);
        EXPECT_EQ(logged(run.err), std::vector<std::string>{"[ai-promotion-agent] analyze failed: " + text});
    }
}

TEST(AnalyzeProduct, UnusableBaseUrlsFailAtTheRightStage) {
    const std::pair<const char*, const char*> cases[] = {
        {"gateway.invalid", "call openai gateway: "},
        {"127.0.0.1:8080", "create chat completion request: "},
        {"ftp://127.0.0.1", "call openai gateway: "},
        {"http://127.0.0.1:1", "call openai gateway: "},
    };
    for (const auto& [base, prefix] : cases) {
        WorkerRun run = run_worker(analyze_line(R"({"product":{"id":"p"}})"),
                                   {{"ORVA_API_BASE_URL", base}, {"ORVA_AUTH_TOKEN", "tok-SECRET"}});
        SCOPED_TRACE(base);
        expect_error_text(error_text(run.out, analyze_failed), prefix);
        EXPECT_EQ((run.out + run.err).find("tok-SECRET"), std::string::npos);
    }
}

// Neither the answer nor the log shows a base URL's credentials, raw or decoded: one
// whose password holds an unescaped '/', '?' or '#' fails naming only the variable; well
// formed ones reach the gateway (or, where the HTTP stack reads a raw '@' in the user
// differently, fail at the call stage, saying nothing of them).
TEST(AnalyzeProduct, NoAnswerOrLogShowsTheBaseUrlsCredentials) {
    test::TestGateway gateway;
    // A responder is used instead of a queue because the number of cases that reach the gateway
    // isn't fixed.
    gateway.set_responder([](const test::RecordedRequest&) {
        return test::Reply{.body = tool_call_reply("save_result", "{}")};
    });
    const std::string authority = "127.0.0.1:" + std::to_string(gateway.port());
    const std::string refused =
        "create chat completion request: parse URL: the URL in ORVA_API_BASE_URL is not a valid URL";
    // A refused case must match its answer and log exactly, and a result case must start as a
    // success. A not_claimed case is held only to the search for secrets, which runs for all
    // three.
    enum class Outcome { refused, result, not_claimed };
    // An unescaped '/', '?' or '#' ends the authority: in the first case the host becomes
    // gw-user-7 and its port "Zq7-pass", which is no number. Written as %2F or %23, the character
    // stays in the password and the host after '@' is reached.
    const std::pair<std::string, Outcome> cases[] = {
        {"http://gw-user-7:Zq7-pass/rest@" + authority, Outcome::refused},
        {"http://gw-user-7:Zq7?pass@" + authority, Outcome::refused},
        {"http://gw-user-7:Zq7#pass@" + authority, Outcome::refused},
        {"http://gw-user-7:Zq7%2Fpass@" + authority, Outcome::result},
        {"http://gw%40user-7:Zq7%23pass@" + authority, Outcome::result},
        {"http://gw@user-7:Zq7-pass@" + authority, Outcome::not_claimed},
    };
    for (const auto& [base, outcome] : cases) {
        SCOPED_TRACE(base);
        WorkerRun run = run_worker(analyze_line(R"({"product":{"id":"p"}})"),
                                   {{"ORVA_API_BASE_URL", base}, {"ORVA_AUTH_TOKEN", "tok-SECRET"}});
        if (outcome == Outcome::result) {
            EXPECT_TRUE(run.out.starts_with(R"({"jsonrpc":"2.0","id":3,"result":{)")) << run.out;
        } else if (outcome == Outcome::refused) {
            EXPECT_EQ(run.out, error_line(3, analyze_failed, refused) + "\n");
            EXPECT_EQ(logged(run.err), std::vector<std::string>{"[ai-promotion-agent] analyze failed: " + refused});
        }
        // "Zq7" begins every password here, so a password that is cut short or decoded is still
        // found. The user name with '@' is listed both raw and encoded.
        for (const char* secret : {"Zq7", "gw-user-7", "gw@user-7", "gw%40user-7", "tok-SECRET"}) {
            EXPECT_EQ((run.out + run.err).find(secret), std::string::npos) << secret << " in " << run.out << run.err;
        }
    }
}

}  // namespace
}  // namespace vornel::testing
