// The worker as a host sees it: a child process on pipes.
#include <gtest/gtest.h>

#include <regex>

#include "host_lines.h"
#include "worker_process.h"

namespace vornel::testing {
namespace {

// The answer to a line that cannot be parsed, whatever id it held: the request with id 1e400
// expects it too. It has no line feed, so it compares directly with an element of lines_of.
const std::string parse_error = error_line(0, -32700, "parse error");

// Without its line feed: the tests choose what ends each line.
std::string ping(long long id) {
    std::string line = request_line(id, "Worker.Ping");
    line.pop_back();
    return line;
}

TEST(Protocol, EmptyInputEndsAtOnceWithNothingWritten) {
    WorkerRun run = run_worker("");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
}

TEST(Protocol, AnswersManyLinesInOrderWhateverTheyHold) {
    std::string input;
    std::vector<std::string> expected_ids;
    for (int i = 1; i <= 300; ++i) {
        // Every third line is garbage, so 100 of the 300 answers must be parse_error, in place
        // between the pings. The space after \xFF also ends the hex escape; a hex digit there
        // would be read as part of it.
        input += i % 3 == 0 ? std::string("\x01\xFF garbage") : ping(i);
        input += i % 2 ? "\n" : "\r\n";
    }
    WorkerRun run = run_worker(input, {}, std::chrono::seconds(20), {"--ignored", "arguments"});
    EXPECT_EQ(run.exit_code, 0);
    auto lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 300u);
    for (int i = 1; i <= 300; ++i) {
        const std::string& line = lines[i - 1];
        if (i % 3 == 0) {
            EXPECT_EQ(line, parse_error);
        } else {
            // rfind from position 0 can match only at the start, which makes this a prefix test;
            // the comma after the id keeps 1 from passing for 10.
            EXPECT_EQ(line.rfind(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"result":{)", 0), 0u);
        }
    }
    EXPECT_EQ(run.err, "");
}

TEST(Protocol, OverlongLineStopsTheWorkerAfterAnsweringEarlierLines) {
    std::string input = ping(1) + "\n" + std::string(65536, 'x') + "\n" + ping(2) + "\n";
    WorkerRun run = run_worker(input);
    EXPECT_EQ(run.exit_code, 0);
    // The second ping sits behind the overlong line, so two answers would mean the worker had gone
    // on reading after it.
    ASSERT_EQ(lines_of(run.out).size(), 1u);
    EXPECT_TRUE(std::regex_match(run.err, std::regex(log_head + "server stopped: read stdin: .+\n")))
        << run.err;
}

// A number beyond the double range fails a line only where it must be held as one.
TEST(Protocol, ANumberBeyondTheDoubleRangeFailsOnlyWhereItIsHeld) {
    const std::string pong = R"({"jsonrpc":"2.0","id":%,"result":{"message":"pong)";
    const std::pair<std::string, std::string> lines[] = {
        {R"({"jsonrpc":"2.0","id":6,"method":"Worker.Ping","x":[1e400,-1e999]})", "6"},
        {R"({"jsonrpc":"2.0","id":7,"method":"Worker.Ping","params":{"a":1e-400}})", "7"},
        {R"({"jsonrpc":"2.0","id":8,"method":"Worker.Ping","params":{"a":{"b":[-1e400]}}})",
         error_line(8, -32602, "invalid params")},
        {R"({"jsonrpc":"2.0","id":1e400,"method":"Worker.Ping"})", parse_error},
    };
    std::string input;
    for (const auto& line : lines) input += line.first + "\n";
    WorkerRun run = run_worker(input);
    const auto answers = lines_of(run.out);
    ASSERT_EQ(answers.size(), std::size(lines));
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const std::string& want = lines[i].second;
        // A one-character entry is the id of an expected pong, anything longer the complete
        // answer. Ids of pongs must therefore stay single digits: "10" would be compared as a
        // whole line.
        if (want.size() == 1) {
            std::string head = pong;
            head.replace(head.find('%'), 1, want);
            EXPECT_EQ(answers[i].rfind(head, 0), 0u) << answers[i];
        } else {
            EXPECT_EQ(answers[i], want) << lines[i].first;
        }
    }
}

TEST(Protocol, LastLineWithoutLineFeedIsAnswered) {
    WorkerRun run = run_worker(ping(1) + "\n" + ping(2));
    EXPECT_EQ(lines_of(run.out).size(), 2u);
    // The answer ends in a line feed even though the line it answers had none.
    EXPECT_EQ(run.out.back(), '\n');
}

TEST(Protocol, ClosedOutputIsLoggedAndDoesNotStopTheWorker) {
    // The host stops reading: every write fails, each failure is logged, the worker
    // goes on reading and exits normally at end of input instead of dying of SIGPIPE.
    std::string input = "null\n" R"({"jsonrpc":"2.0","id":1,"method":"Worker.WriteTestLog",)"
                        R"("params":{"timestamp":"t1"}})" "\n";
    WorkerRun run = run_worker_output_closed(input);
    EXPECT_EQ(run.exit_code, 0);
    // The two log lines must be adjacent: the failed answer to null, then the second request's own
    // log. The search allows more after them, such as the failed write of that request's answer.
    EXPECT_TRUE(std::regex_search(run.err, std::regex(log_head + "write stdout failed: .+\n" + log_head +
                                                      R"(\[test-log\] Vornel worker log test at t1\n)")))
        << run.err;
}

}  // namespace
}  // namespace vornel::testing
