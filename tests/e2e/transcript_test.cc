// The example session the README shows: with no gateway configured, the worker answers
// examples/requests.jsonl with exactly the lines of examples/responses.jsonl. Two values
// depend on the run and are handled here by name, everything else compares as bytes:
// the template report's generation time, which the file holds as "<generatedAt>", and
// the build facts in ping's answer, which the file holds as the Linux build reports them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "host_lines.h"
#include "wire/writer.h"
#include "worker_process.h"
#include "zone_clock.h"

namespace vornel::testing {
namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file was written by the Linux build of Debian 12's g++.
constexpr std::string_view file_runtime =
    R"("runtime":{"vornelVersion":"gcc 12.2.0","vornelos":"linux","vornelarch":"amd64"})";

// What the build under test reports instead. On Linux the tests are compiled by the
// worker's own compiler; the Windows worker by Debian's MinGW-w64 GCC 12 with its posix
// thread model (cmake/mingw-w64-x86_64.cmake), whose version reads "12-posix".
std::string runtime_under_test() {
#if defined(__clang__)
    std::string compiler = "clang " __clang_version__;
#else
    std::string compiler = "gcc " __VERSION__;
#endif
    if (worker_is_windows()) compiler = "gcc 12-posix";
    std::string runtime = R"("runtime":{"vornelVersion":)";
    wire::write_string(runtime, compiler);
    runtime += R"(,"vornelos":)";
    wire::write_string(runtime, worker_is_windows() ? "windows" : "linux");
    runtime += R"(,"vornelarch":)";
    wire::write_string(runtime, worker_arch());
    return runtime + "}";
}

TEST(ExampleSession, AnswersTheExampleRequestsWithTheExampleResponses) {
    const std::string requests = read_file(VORNEL_EXAMPLES_DIR "/requests.jsonl");
    std::vector<std::string> expected = lines_of(read_file(VORNEL_EXAMPLES_DIR "/responses.jsonl"));
    ASSERT_EQ(expected.size(), lines_of(requests).size()) << "one response line for each request line";
    ASSERT_FALSE(expected.empty());
    const std::size_t at = expected[0].find(file_runtime);
    ASSERT_NE(at, std::string::npos) << "the first response is ping's, from the Linux build: " << expected[0];
    expected[0].replace(at, file_runtime.size(), runtime_under_test());

    ClockWindow window("Asia/Shanghai");
    WorkerRun run = run_worker(requests, {{"TZ", window.zone()}});
    window.close();
    EXPECT_EQ(run.exit_code, 0);

    static const std::regex generated_at(R"re("generatedAt":"([^"]*)")re");
    std::vector<std::string> answered;
    int times = 0;
    for (const std::string& line : lines_of(run.out)) {
        std::smatch m;
        if (!std::regex_search(line, m, generated_at)) {
            answered.push_back(line);
            continue;
        }
        ++times;
        EXPECT_EQ(window.rfc3339_times().count(m[1].str()), 1u)
            << m[1].str() << " is not a time of " << window.zone() << " while the worker ran";
        answered.push_back(m.prefix().str() + R"("generatedAt":"<generatedAt>")" + m.suffix().str());
    }
    EXPECT_EQ(times, 1) << "the template report is the one answer with a time";
    EXPECT_EQ(answered, expected);
}

}  // namespace
}  // namespace vornel::testing
