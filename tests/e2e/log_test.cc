// The worker's log as a host and its support staff meet it: standard error or the day's
// file, each line stamped with the local time. Stamps and file names are checked
// against the clock in a zone set through TZ, where month and day differ.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "host_lines.h"
#include "worker_process.h"
#include "zone_clock.h"

namespace vornel::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* stamp_format = "%Y/%m/%d %H:%M:%S";

std::string test_log(const std::string& timestamp) {
    return request_line(1, "Worker.WriteTestLog", R"({"timestamp":")" + timestamp + "\"}");
}

// Other builds and checkouts may run the same tests on this machine at once.
fs::path fresh_dir() {
    fs::path dir = fs::temp_directory_path() /
                   ("vornel-log-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    return dir;
}

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stamp of every line in `log`, each checked to be a local time of the window's zone
// while the worker ran; the messages after the stamps, in order.
std::vector<std::string> stamped_messages(const std::string& log, const ClockWindow& window) {
    static const std::regex line(R"(\[vornel-worker\] (\d{4}/\d\d/\d\d \d\d:\d\d:\d\d) (.*))");
    const auto times = window.local_times(stamp_format);
    std::vector<std::string> messages;
    for (const std::string& text : lines_of(log)) {
        std::smatch m;
        if (!std::regex_match(text, m, line)) {
            ADD_FAILURE() << "not a log line: " << text;
            continue;
        }
        EXPECT_EQ(times.count(m[1].str()), 1u)
            << m[1].str() << " is not a time of " << window.zone() << " while the worker ran";
        messages.push_back(m[2].str());
    }
    return messages;
}

// The permission bits in octal, as chmod writes them.
std::string mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    char text[8];
    std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(info.st_mode & 07777));
    return text;
}

// Sets the process's file mode mask for a scope: what the worker creates then shows its
// own mode bits, not what the mask left of them.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

TEST(Log, GoesToStandardErrorWithoutALogDirectory) {
    for (Env env : {Env{}, Env{{"ORVA_LOG_DIR", ""}}}) {
        ClockWindow window(zone_with_month_unlike_day());
        env.emplace_back("TZ", window.zone());
        WorkerRun run = run_worker(test_log("a\\nb"), env);
        window.close();
        std::smatch m;
        ASSERT_TRUE(std::regex_match(run.err, m, std::regex(R"(\[vornel-worker\] (.{19}) \[test-log\] Vornel worker log test at a\nb\n)")))
            << run.err;
        EXPECT_EQ(window.local_times(stamp_format).count(m[1].str()), 1u)
            << m[1].str() << " is not a time of " << window.zone() << " while the worker ran";
    }
}

TEST(Log, DailyFileIsCreatedWithItsParentsByTheFirstLine) {
    fs::path root = fresh_dir();
    fs::path dir = root / "nested" / "日志";
    ClockWindow window(zone_with_month_unlike_day());
    const Env env = {{"ORVA_LOG_DIR", path_for_worker(dir)}, {"TZ", window.zone()}};
    const ScopedUmask no_mask(0);
    // A worker that logs nothing creates nothing.
    run_worker(request_line(1, "Worker.Ping"), env);
    EXPECT_FALSE(fs::exists(root));

    // Two workers append to the same file; a message ending in a line feed gets no second one.
    run_worker(test_log("first"), env);
    WorkerRun run = run_worker(test_log("second\\n"), {{"ORVA_LOG_DIR", path_for_worker(dir) + "/"}, {"TZ", window.zone()}});
    window.close();
    EXPECT_EQ(run.err, "");
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(window.local_times("%Y-%m-%d-vornel.log").count(files[0].filename().string()), 1u)
        << files[0].filename() << " is not named after a day of " << window.zone() << " while the workers ran";
    if (!worker_is_windows()) {  // Windows has access lists, not permission bits
        for (const fs::path& created : {root, root / "nested", dir}) EXPECT_EQ(mode_of(created), "755") << created;
        EXPECT_EQ(mode_of(files[0]), "644");
    }
    EXPECT_EQ(stamped_messages(read_all(files[0]), window),
              (std::vector<std::string>{"[test-log] Vornel worker log test at first",
                                        "[test-log] Vornel worker log test at second"}));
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
