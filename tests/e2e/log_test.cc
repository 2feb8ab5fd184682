#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "worker_process.h"

namespace vornel::testing {
namespace {

namespace fs = std::filesystem;

const std::string log_head = R"(\[vornel-worker\] \d{4}/\d\d/\d\d \d\d:\d\d:\d\d )";

std::string test_log(const std::string& timestamp) {
    return R"({"jsonrpc":"2.0","id":1,"method":"Worker.WriteTestLog","params":{"timestamp":")" +
           timestamp + "\"}}\n";
}

fs::path fresh_dir() {
    fs::path dir = fs::temp_directory_path() /
                   ("vornel-log-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                    "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    return dir;
}

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Log, GoesToStandardErrorWithoutALogDirectory) {
    for (Env env : {Env{}, Env{{"ORVA_LOG_DIR", ""}}}) {
        WorkerRun run = run_worker(test_log("a\\nb"), env);
        EXPECT_TRUE(std::regex_match(run.err, std::regex(log_head + "\\[test-log\\] Vornel worker log test at a\nb\n")))
            << run.err;
    }
}

TEST(Log, DailyFileIsCreatedWithItsParentsByTheFirstLine) {
    fs::path root = fresh_dir();
    fs::path dir = root / "nested" / "日志";
    // A worker that logs nothing creates nothing.
    run_worker(R"({"jsonrpc":"2.0","id":1,"method":"Worker.Ping"})" "\n", {{"ORVA_LOG_DIR", path_for_worker(dir)}});
    EXPECT_FALSE(fs::exists(root));

    // Two workers append to the same file; a message ending in a line feed gets no second one.
    run_worker(test_log("first"), {{"ORVA_LOG_DIR", path_for_worker(dir)}});
    WorkerRun run = run_worker(test_log("second\\n"), {{"ORVA_LOG_DIR", path_for_worker(dir) + "/"}});
    EXPECT_EQ(run.err, "");
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(\d{4}-\d\d-\d\d-vornel\.log)")));
    if (!worker_is_windows()) {  // Windows has access lists, not permission bits
        EXPECT_EQ(fs::status(files[0]).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::others_read);
    }
    EXPECT_TRUE(std::regex_match(read_all(files[0]),
                                 std::regex(log_head + "\\[test-log\\] Vornel worker log test at first\n" +
                                            log_head + "\\[test-log\\] Vornel worker log test at second\n")));
    fs::remove_all(root);
}

TEST(Log, UnusableDirectoryLosesLinesButNotRequests) {
    fs::path root = fresh_dir();
    fs::create_directories(root);
    std::ofstream(root / "file") << "not a directory";
    WorkerRun run = run_worker(test_log("lost") + std::string(70000, 'x'),
                               {{"ORVA_LOG_DIR", path_for_worker(root / "file")}});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, R"({"jsonrpc":"2.0","id":1,"result":{"timestamp":"lost"}})" "\n");
    EXPECT_EQ(run.err, "");
    fs::remove_all(root);
}

TEST(Log, ServerStoppedLineGoesToTheFile) {
    fs::path dir = fresh_dir();
    WorkerRun run = run_worker(std::string(65536, 'x'), {{"ORVA_LOG_DIR", path_for_worker(dir)}});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    ASSERT_TRUE(fs::exists(dir));
    std::string text = read_all(fs::directory_iterator(dir)->path());
    EXPECT_TRUE(std::regex_match(text, std::regex(log_head + "server stopped: read stdin: .+\n"))) << text;
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vornel::testing
