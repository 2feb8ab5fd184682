/*
 * Runs the worker on ping and test-log requests and compares what it writes with expected text.
 * The ping tests cover the application metadata, first the defaults and then values taken from
 * environment variables, which each run is given anew. The test-log test checks that one
 * timestamp, sent or generated, appears both in the answer and in the log on stderr. Answers are
 * compared as serialized JSON, so member order and escaping count as well as values. A generated
 * time is checked against a ClockWindow opened before the run and closed after it.
 */
#include <gtest/gtest.h>

#include <regex>

#include "host_lines.h"
#include "worker_process.h"
#include "zone_clock.h"

namespace vornel::testing {
namespace {

// Fits only requests sent with id 1, and has no line feed: comparisons with the whole output add
// it.
const std::string invalid_params = error_line(1, -32602, "invalid params");

TEST(Ping, ReportsDefaultsAndBuildFacts) {
    const std::string expected =
        R"({"jsonrpc":"2.0","id":1,"result":{"message":"pong from vornel worker","version":"0.1.0",)"
        R"("app":{"id":"com.brantleaf.desktop","name":"Brantleaf","productName":"Brantleaf","version":"0.1.0"},)"
        R"("runtime":{"vornelVersion":"gcc","vornelos":")" + std::string(worker_is_windows() ? "windows" : "linux") +
        R"(","vornelarch":")" + worker_arch() + R"("}}})";
    // The compiler version depends on the build, so it is replaced by "gcc" in the answer before
    // comparing. The + demands at least one character: an empty version stays unreplaced and fails
    // the comparison.
    const std::regex compiler(R"re("vornelVersion":"[^"]+")re");
    for (const char* params : {"", "null", "{}", "{ }", R"({"any":[1,{"x":null}]})"}) {
        WorkerRun run = run_worker(request_line(1, "Worker.Ping", params));
        EXPECT_EQ(std::regex_replace(run.out, compiler, R"("vornelVersion":"gcc")"), expected + "\n") << params;
    }
    // An array, a string, a number and a boolean are refused, whereas null and objects, even with
    // unknown members, are accepted above.
    for (const char* params : {"[]", R"("x")", "1", "true"}) {
        EXPECT_EQ(run_worker(request_line(1, "Worker.Ping", params)).out, invalid_params + "\n") << params;
    }
}

TEST(Ping, ReportsMetadataAsSet) {
    Env env = {{"ORVA_APP_ID", "id<&>"},           {"ORVA_APP_NAME", "名"},
               {"ORVA_APP_PRODUCT_NAME", "P"},      {"ORVA_APP_VERSION", "  "},
               {"ORVA_APP_AUTHOR", "A"},            {"ORVA_APP_SUPPORT_EMAIL", "s@x"},
               {"ORVA_CONFIG_DIR_NAME", "cfg"},     {"ORVA_DATA_DIR_NAME", "data"},
               {"ORVA_CURRENT_USER_ID", "u1"},      {"ORVA_DATA_DIR", "/d"},
               {"ORVA_LOG_DIR", "/nonexistent/l"}};
    // The worker's environment cannot change while it runs: the later pings answer the same.
    WorkerRun run = run_worker(request_line(1, "Worker.Ping", "") + request_line(2, "Worker.Ping", "{}") +
                                   request_line(3, "Worker.Ping", "[]") + request_line(4, "Worker.Ping", ""),
                               env);
    const std::vector<std::string> answers = lines_of(run.out);
    ASSERT_EQ(answers.size(), 4u) << run.out;
    // Only the part before "runtime" is compared, since what follows differs between builds.
    EXPECT_EQ(answers[0].substr(0, answers[0].find(R"(,"runtime")")),
              R"({"jsonrpc":"2.0","id":1,"result":{"message":"pong from vornel worker","version":"  ",)"
              R"("app":{"id":"id\u003c\u0026\u003e","name":"名","productName":"P","version":"  ",)"
              R"("author":"A","supportEmail":"s@x","configDirName":"cfg","dataDirName":"data",)"
              R"("currentUserId":"u1","dataDirectory":"/d","logDirectory":"/nonexistent/l"})");
    // Everything after the id, runtime included, must repeat exactly in answers 2 and 4; the
    // refused third request must not disturb the fourth.
    const std::string result = answers[0].substr(answers[0].find(R"(,"result")"));
    EXPECT_EQ(answers[1], R"({"jsonrpc":"2.0","id":2)" + result);
    EXPECT_NE(answers[2].find(R"("error":{"code":-32602)"), std::string::npos) << answers[2];
    EXPECT_EQ(answers[3], R"({"jsonrpc":"2.0","id":4)" + result);
    // An empty variable counts as unset.
    run = run_worker(request_line(1, "Worker.Ping", ""), {{"ORVA_APP_AUTHOR", ""}, {"ORVA_APP_NAME", ""}});
    // The brace right after the version is part of the check: an empty author must leave its
    // member out, not yield an empty string.
    EXPECT_NE(run.out.find(R"("app":{"id":"com.brantleaf.desktop","name":"Brantleaf","productName":"Brantleaf","version":"0.1.0"})"),
              std::string::npos);
    // A variable whose name only begins with one of these is another variable.
    run = run_worker(request_line(1, "Worker.Ping", ""), {{"ORVA_APP_IDS", "x"}, {"ORVA_LOG_DIRECTORY", "/x"}});
    // Were names matched by prefix, the id would read "x" and a logDirectory member would stand
    // before the closing brace.
    EXPECT_NE(run.out.find(R"("app":{"id":"com.brantleaf.desktop","name":"Brantleaf","productName":"Brantleaf","version":"0.1.0"})"),
              std::string::npos)
        << run.out;
}

TEST(Ping, PassesNonAsciiValuesThroughIntact) {
    // Windows keeps the environment in UTF-16; each value must come back as the same
    // UTF-8, characters outside the BMP (surrogate pairs there) included.
    struct Case {
        const char* variable;
        const char* value;
        // The JSON text expected in the answer, where a backslash in the value appears doubled.
        const char* member;
    };
    const Case cases[] = {
        {"ORVA_APP_NAME", "布兰特叶", R"("name":"布兰特叶")"},
        {"ORVA_APP_AUTHOR", "Zoë Ångström", R"("author":"Zoë Ångström")"},
        {"ORVA_CURRENT_USER_ID", "用户😀𠮷", R"("currentUserId":"用户😀𠮷")"},
        {"ORVA_DATA_DIR", R"(C:\Users\张伟\AppData\Roaming\布兰特叶)",
         R"("dataDirectory":"C:\\Users\\张伟\\AppData\\Roaming\\布兰特叶")"},
    };
    Env env;
    for (const Case& c : cases) env.emplace_back(c.variable, c.value);
    WorkerRun run = run_worker(request_line(1, "Worker.Ping", ""), env);
    for (const Case& c : cases) EXPECT_NE(run.out.find(c.member), std::string::npos) << c.member << "\n" << run.out;
}

TEST(WriteTestLog, UsesTheSentTimestampOrTheLocalTime) {
    // The sent text is echoed, not parsed as a time: "yesterday" passes and the spaces around 2026
    // stay. The member is also found when spelled with a capital T.
    const std::pair<const char*, const char*> sent[] = {
        {R"({"timestamp":"yesterday"})", "yesterday"},
        {R"({"Timestamp":" 2026 "})", " 2026 "},
    };
    for (const auto& [params, timestamp] : sent) {
        WorkerRun run = run_worker(request_line(1, "Worker.WriteTestLog", params));
        EXPECT_EQ(run.out, std::string(R"({"jsonrpc":"2.0","id":1,"result":{"timestamp":")") + timestamp + "\"}}\n");
        EXPECT_NE(run.err.find(std::string("[test-log] Vornel worker log test at ") + timestamp + "\n"),
                  std::string::npos);
    }
    // Without a timestamp sent it is the local time with its fraction and the zone's actual
    // offset: whole seconds and offset must be a time of the zone while the worker ran.
    const std::regex generated(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(\.\d*[1-9])?(Z|[+-]\d\d:\d\d))");
    // A null or empty timestamp counts as not sent.
    for (const char* params : {"", "null", "{}", R"({"timestamp":null})", R"({"timestamp":""})"}) {
        // St. John's lies a half hour off the whole-hour offsets, so an offset computed in hours
        // alone would fail there.
        for (const char* zone : {"UTC", "Asia/Shanghai", "America/St_Johns"}) {
            ClockWindow window(zone);
            WorkerRun run = run_worker(request_line(1, "Worker.WriteTestLog", params), {{"TZ", zone}});
            window.close();
            std::smatch m;
            // The pattern itself contains )" and needs the re delimiter, as a plain raw string
            // would end there.
            std::regex pattern(R"re(\{"jsonrpc":"2.0","id":1,"result":\{"timestamp":"([^"]+)"\}\}\n)re");
            ASSERT_TRUE(std::regex_match(run.out, m, pattern)) << run.out;
            // Copied out because the next match overwrites m.
            const std::string ts = m[1];
            ASSERT_TRUE(std::regex_match(ts, m, generated)) << ts;
            // Joins the seconds and the offset without the fraction: 2026-03-01T10:00:00.25+08:00
            // is looked up as 2026-03-01T10:00:00+08:00.
            EXPECT_EQ(window.rfc3339_times().count(m[1].str() + m[3].str()), 1u)
                << ts << " is not a time of " << zone << " while the worker ran";
            // The log must carry the answer's timestamp to the last digit of its fraction, so a
            // second clock reading for the log would fail here.
            EXPECT_NE(run.err.find("Vornel worker log test at " + ts + "\n"), std::string::npos);
        }
    }
    for (const char* params : {R"({"timestamp":5})", "[]", R"("x")"}) {
        WorkerRun run = run_worker(request_line(1, "Worker.WriteTestLog", params));
        EXPECT_EQ(run.out, invalid_params + "\n") << params;
        // Refused parameters must leave no test-log line behind.
        EXPECT_EQ(run.err, "");
    }
}

}  // namespace
}  // namespace vornel::testing
