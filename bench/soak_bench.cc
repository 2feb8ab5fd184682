// The full soak: one worker, a million mixed lines (see mixed_lines.h) streamed as fast
// as it takes them. Every line must be answered, in order, by the right kind of
// response, and peak memory after the millionth line must be what it was after the
// thousandth. The test suite runs the same session with fewer lines.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "child_process.h"
#include "mixed_lines.h"
#include "programs.h"
#include "sections.h"

namespace vornel::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t seed = 7;

}  // namespace

void measure_soak(const Scale& scale, Report& report) {
    report.section("soak: one worker, " + thousands(scale.soak_lines) + " mixed lines");
    // WriteTestLog lines log; keep them off the terminal and out of the user's logs.
    const auto log_dir = std::filesystem::temp_directory_path() / ("vornel-bench-soak-" + std::to_string(::getpid()));
    std::filesystem::create_directories(log_dir);
    testing::ChildProcess worker(worker_program, {{"ORVA_LOG_DIR", log_dir.string()}});

    const auto started = Clock::now();
    // The writer and the checker each replay the same stream, so no line is held
    // longer than it takes to write it.
    std::thread writer([&] {
        testing::MixedLines lines(seed);
        std::string batch;
        for (long i = 0; i < scale.soak_lines; ++i) {
            batch += lines.next().text;
            if (batch.size() >= (1u << 20)) {
                if (!worker.write(batch)) break;
                batch.clear();
            }
        }
        worker.write(batch);
    });

    testing::MixedLines expected(seed);
    long answered = 0, peak_after_1000 = -1;
    std::string first_mismatch;
    for (; answered < scale.soak_lines; ++answered) {
        const std::string* response = worker.read_line();
        if (response == nullptr) break;
        testing::MixedLine line = expected.next();
        if (!line.answered_by(*response)) {
            first_mismatch = "line " + std::to_string(answered + 1) + " answered by " + response->substr(0, 160);
            break;
        }
        if (answered + 1 == 1000) peak_after_1000 = worker.peak_resident_kib();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // Read before the input is closed: the worker may end as soon as it sees the end.
    const long peak_at_end = worker.peak_resident_kib();
    writer.join();
    worker.close_input();
    const bool nothing_more = worker.read_line() == nullptr;
    const int exit_status = worker.wait();
    std::filesystem::remove_all(log_dir);
    if (!first_mismatch.empty()) std::fprintf(stderr, "bench: soak: %s\n", first_mismatch.c_str());

    const bool in_order = answered == scale.soak_lines && nothing_more && exit_status == 0;
    Row order{"lines answered in order, one response each", thousands(answered) + " / " + thousands(scale.soak_lines)};
    order.target = Target::at_least(1, "all, exit 0");
    order.checked = in_order ? 1 : 0;
    report.add(order);
    report.add({"soak rate (lines/s)", fixed(static_cast<double>(answered) / seconds, 0)});
    Row flat{"peak resident growth, 1,000 -> " + thousands(scale.soak_lines) + " lines (KiB)",
             std::to_string(peak_at_end - peak_after_1000) + " (" + std::to_string(peak_after_1000) + " at 1,000)"};
    // As in the soak test: allocator slack may move the peak a little; a leak of even
    // a few bytes a line would move it by megabytes.
    flat.target = Target::at_most(1024, "flat: <= 1 MiB");
    flat.checked = static_cast<double>(peak_at_end - peak_after_1000);
    report.add(flat);
}

}  // namespace vornel::bench
