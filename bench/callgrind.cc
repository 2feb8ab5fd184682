/*
 * Measures a program by running it twice under valgrind, the second time with double the lines,
 * and subtracting the totals. Each run starts a child process, lets the caller's drive feed it,
 * waits for its end and only then searches the report for the total. A missing total in either run
 * leaves no figure.
 */
#include "callgrind.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vornel::bench {
namespace {

const std::string valgrind = "/usr/bin/valgrind";

// Instructions a whole run executes: callgrind's own total, which it writes at the end
// of its report to standard error ("==PID== Collected : N").
std::optional<long long> run_instructions(const std::string& program, const testing::ChildProcess::Env& env,
                                          const std::vector<std::string>& args, int n, const Drive& drive) {
    const auto dir = std::filesystem::temp_directory_path();
    // The process id and n keep the two runs, and benches running at once, from sharing files.
    const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(n);
    const auto report = dir / ("vornel-callgrind-" + tag + ".log");
    const auto profile = dir / ("vornel-callgrind-" + tag + ".out");
    std::vector<std::string> valgrind_args = {"--tool=callgrind", "--callgrind-out-file=" + profile.string(), program};
    valgrind_args.insert(valgrind_args.end(), args.begin(), args.end());
    {
        testing::ChildProcess process(valgrind, env, report.string(), valgrind_args);
        drive(process, n);
        process.wait();
    }
    std::ifstream in(report);
    std::optional<long long> total;
    for (std::string line; std::getline(in, line);) {
        // Skips the 12 characters of the label; a later match replaces an earlier one.
        if (auto at = line.find("Collected : "); at != std::string::npos) total = std::stoll(line.substr(at + 12));
    }
    std::filesystem::remove(report);
    std::filesystem::remove(profile);
    return total;
}

}  // namespace

bool can_count_instructions() { return ::access(valgrind.c_str(), X_OK) == 0; }

std::optional<double> instructions_per_line(const std::string& program, const testing::ChildProcess::Env& env,
                                            const std::vector<std::string>& args, int n, const Drive& drive) {
    if (!can_count_instructions()) return std::nullopt;
    const auto once = run_instructions(program, env, args, n, drive);
    const auto twice = run_instructions(program, env, args, 2 * n, drive);
    if (!once || !twice) return std::nullopt;
    // With n = 400, totals of 1,500,000 and 2,300,000 give 800,000 / 400 = 2,000; n must not be
    // zero.
    return static_cast<double>(*twice - *once) / n;
}

}  // namespace vornel::bench
