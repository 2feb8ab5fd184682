// A long session in miniature: one worker fed tens of thousands of mixed lines, good and
// bad, answers each of them in order and ends the session holding no more memory than
// it needed early on. The benchmarks run the same session with a million lines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "child_process.h"
#include "mixed_lines.h"
#include "worker_process.h"

namespace vornel::testing {
namespace {

constexpr std::size_t line_count = 20000;
constexpr std::size_t warmed_up_after = 1000;
// Peak memory may still creep by allocator slack after warm-up; a per-line leak of even
// 64 bytes over these lines would exceed this.
constexpr long allowed_growth_kib = 1024;

// AddressSanitizer keeps freed memory in quarantine, so a worker built with it grows by
// design; leaks there are LeakSanitizer's to report.
#ifdef __SANITIZE_ADDRESS__
constexpr bool peak_memory_means_anything = false;
#else
constexpr bool peak_memory_means_anything = true;
#endif

TEST(Soak, AnswersEveryMixedLineInOrderWithFlatMemory) {
    auto log_dir = std::filesystem::temp_directory_path() / ("vornel-soak-" + std::to_string(::getpid()));
    std::filesystem::create_directories(log_dir);

    MixedLines source(20240917);
    std::vector<MixedLine> lines;
    std::string input;
    for (std::size_t i = 0; i < line_count; ++i) {
        lines.push_back(source.next());
        input += lines.back().text;
    }

    ChildProcess worker(worker_path(), {{"ORVA_LOG_DIR", path_for_worker(log_dir)}});
    std::thread writer([&] { worker.write(input); });

    long warmed_up_kib = -1;
    std::size_t answered = 0;
    for (; answered < lines.size(); ++answered) {
        const std::string* response = worker.read_line();
        if (response == nullptr) break;
        if (!lines[answered].answered_by(*response)) {
            ADD_FAILURE() << "line " << answered + 1 << ": " << lines[answered].text.substr(0, 200)
                          << "\nanswered: " << response->substr(0, 200)
                          << "\nexpected: " << lines[answered].expected;
            break;
        }
        if (answered + 1 == warmed_up_after) warmed_up_kib = worker.peak_resident_kib();
    }
    // Read before the input is closed: the worker may end as soon as it sees the end.
    const long final_kib = worker.peak_resident_kib();
    writer.join();
    worker.close_input();
    EXPECT_EQ(answered, lines.size());
    EXPECT_EQ(worker.read_line(), nullptr) << "a response beyond the last line";
    EXPECT_EQ(worker.wait(), 0);

    // Under Wine the peak is Wine's, not the worker's.
    if (peak_memory_means_anything && !worker_is_windows()) {
        ASSERT_GT(warmed_up_kib, 0);
        ASSERT_GT(final_kib, 0);
        EXPECT_LE(final_kib - warmed_up_kib, allowed_growth_kib)
            << "peak resident memory after " << warmed_up_after << " lines: " << warmed_up_kib
            << " KiB, after " << lines.size() << ": " << final_kib << " KiB";
    }
    std::filesystem::remove_all(log_dir);
}

}  // namespace
}  // namespace vornel::testing
