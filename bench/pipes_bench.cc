// The worker against floor.c, the bare line program: what starting the worker, a round
// trip and a stream of lines cost beyond the process and the pipes, and what memory it
// holds meanwhile. Each round runs both, alternating which goes first.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "callgrind.h"
#include "child_process.h"
#include "mixed_lines.h"
#include "programs.h"
#include "sections.h"

namespace vornel::bench {
namespace {

using Clock = std::chrono::steady_clock;
using testing::ChildProcess;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double mib(double kib) { return kib / 1024.0; }

[[noreturn]] void fail(const std::string& program, const char* what) {
    std::fprintf(stderr, "bench: %s: %s\n", program.c_str(), what);
    std::exit(1);
}

// Both programs, worker first on even rounds, so that neither always runs on a machine
// just warmed (or just disturbed) by the other.
template <class Measure>
void both(int round, Measure measure) {
    if (round % 2 == 0) {
        measure(worker_program, true);
        measure(floor_program, false);
    } else {
        measure(floor_program, false);
        measure(worker_program, true);
    }
}

// One figure per round for each program.
struct Rounds {
    std::vector<double> worker, floor;

    void add(bool is_worker, double value) { (is_worker ? worker : floor).push_back(value); }
    double ratio() const {
        std::vector<double> per_round;
        for (std::size_t i = 0; i < worker.size() && i < floor.size(); ++i) {
            per_round.push_back(worker[i] / floor[i]);
        }
        return median(per_round);
    }
    Row row(std::string figure, int decimals, Target target = {}) const {
        return {std::move(figure), fixed(median(worker), decimals), fixed(median(floor), decimals), ratio(),
                std::move(target)};
    }
};

void ping(ChildProcess& process, const std::string& program) {
    if (!process.write(ping_line) || !process.skip_line()) fail(program, "no answer to a ping");
}

// The worker gets no settings: no gateway, and its log (unused here) on standard
// error, which the benchmark discards.
const ChildProcess::Env no_settings;
const std::vector<std::string> no_args;

void cold_starts(const Scale& scale, Report& report) {
    Rounds start_ms, peak_kib;
    for (int round = 0; round < scale.cold_starts; ++round) {
        both(round, [&](const std::string& program, bool is_worker) {
            const auto started = Clock::now();
            ChildProcess process(program, no_settings);
            ping(process, program);
            start_ms.add(is_worker, seconds_since(started) * 1e3);
            peak_kib.add(is_worker, static_cast<double>(process.peak_resident_kib()));
            process.wait();
        });
    }
    report.add(start_ms.row("cold start: spawn to first ping answered (ms)", 2,
                            Target::at_most(1.15, "<= 1.15x floor")));
    Row memory = peak_kib.row("peak resident after start + one ping (KiB)", 0,
                              Target::at_most(3.0, "<= 3 MiB"));
    memory.checked = mib(median(peak_kib.worker));
    report.add(memory);
}

void round_trips(const Scale& scale, Report& report) {
    ChildProcess worker(worker_program, no_settings), floor(floor_program, no_settings);
    for (int i = 0; i < 1000; ++i) ping(worker, worker_program), ping(floor, floor_program);
    Rounds p50, p99;
    for (int round = 0; round < scale.ping_rounds; ++round) {
        both(round, [&](const std::string& program, bool is_worker) {
            ChildProcess& process = is_worker ? worker : floor;
            std::vector<double> micros;
            for (int i = 0; i < scale.pings_per_round; ++i) {
                const auto sent = Clock::now();
                ping(process, program);
                micros.push_back(seconds_since(sent) * 1e6);
            }
            p50.add(is_worker, quantile(micros, 0.50));
            p99.add(is_worker, quantile(micros, 0.99));
        });
    }
    report.add(p50.row("sequential ping round trip, p50 (us)", 1));
    report.add(p99.row("sequential ping round trip, p99 (us)", 1));
}

struct Stream {
    double lines_per_second;
    long peak_after_1000_kib;
    long peak_at_end_kib;  // read before the input is closed
};

// A line streamed to a program, and the length of the worker's answer to it (line feed
// included), which the floor is told to answer with too.
struct StreamedLine {
    std::string request;
    std::size_t answer_length;
    std::vector<std::string> floor_args;
};

// Reads `lines` answers in chunks as large as the pipe gives, the same for the worker and
// the floor so that neither pays for the reader more than the other: the first must be a
// result of `answer_length`, and every later one as long and beginning as it does
// (`{"jsonrpc":"2.0","id":N,"result":`), which is every line answered, in order, by the
// right kind of answer for a line feed's search and a short comparison each. `at_mark`
// runs once, when `mark` answers have come.
template <class AtMark>
void read_answers(ChildProcess& process, const std::string& program, long lines, std::size_t answer_length,
                  long mark, AtMark at_mark) {
    constexpr std::string_view envelope = R"({"jsonrpc":"2.0","id":)", result = R"(,"result":)";
    const std::string* first = process.read_line();
    if (first == nullptr) fail(program, "stream ended early");
    const std::size_t result_at = first->find(result);
    if (first->size() + 1 != answer_length || !first->starts_with(envelope) || result_at == std::string::npos) {
        fail(program, "a streamed line answered by something else");
    }
    const std::string head = first->substr(0, result_at + result.size());
    long count = 1;
    if (count == mark) at_mark();
    while (count < lines) {
        const std::string_view chunk = process.read_lines();
        if (chunk.empty()) fail(program, "stream ended early");
        const char* line = chunk.data();
        const char* const end = line + chunk.size();
        while (line < end) {
            const auto* feed = static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
            if (static_cast<std::size_t>(feed + 1 - line) != answer_length ||
                std::memcmp(line, head.data(), head.size()) != 0) {
                fail(program, "a streamed line answered by something else");
            }
            line = feed + 1;
            if (++count == mark) at_mark();
        }
    }
    if (count != lines) fail(program, "answers beyond the lines sent");
}

// Writes `lines` lines as fast as the pipe takes them while this thread reads the
// answers. Start-up is not counted: the program has answered one ping before.
Stream stream(const std::string& program, const StreamedLine& line, const std::string& input, long lines,
              const std::vector<std::string>& args) {
    ChildProcess process(program, no_settings, "/dev/null", args);
    ping(process, program);
    const auto started = Clock::now();
    std::thread writer([&] { process.write(input); });
    long peak_after_1000 = -1;
    read_answers(process, program, lines, line.answer_length, 1000,
                 [&] { peak_after_1000 = process.peak_resident_kib(); });
    const double seconds = seconds_since(started);
    const long peak_at_end = process.peak_resident_kib();
    writer.join();
    process.wait();
    return {static_cast<double>(lines) / seconds, peak_after_1000, peak_at_end};
}

std::string repeated(const std::string& line, long times) {
    std::string input;
    input.reserve(line.size() * static_cast<std::size_t>(times));
    for (long i = 0; i < times; ++i) input += line;
    return input;
}

// The line as it is streamed: the floor answers it with a line as long as the worker's
// answer, so both move the same bytes through the pipe.
StreamedLine streamed(std::string request) {
    ChildProcess worker(worker_program, no_settings);
    const std::string* answer = worker.write(request) ? worker.read_line() : nullptr;
    if (answer == nullptr) fail(worker_program, "no answer");
    const std::size_t length = answer->size() + 1;
    return {std::move(request), length, {std::to_string(length)}};
}

// What a line costs in instructions, the worker's and the floor's, each fed `n` and then
// 2n copies of `line` as a stream; the worker's against `most`.
Row counted(std::string figure, const StreamedLine& line, int n, double most) {
    const auto stream_of = [&line](const std::string& program) -> Drive {
        return [&line, &program](ChildProcess& process, int lines) {
            const std::string input = repeated(line.request, lines);
            std::thread writer([&] { process.write(input); });
            read_answers(process, program, lines, line.answer_length, -1, [] {});
            writer.join();
        };
    };
    const auto worker = instructions_per_line(worker_program, no_settings, no_args, n, stream_of(worker_program));
    const auto floor = instructions_per_line(floor_program, no_settings, line.floor_args, n, stream_of(floor_program));
    Row row{std::move(figure), worker ? fixed(*worker, 0) : "-", floor ? fixed(*floor, 0) : "-"};
    if (worker && floor) row.ratio = *worker / *floor;
    row.target = Target::at_most(most, "<= " + thousands(static_cast<long>(most)));
    row.checked = worker;
    return row;
}

void streams(const Scale& scale, Report& report) {
    const StreamedLine ping_stream = streamed(ping_line);
    const StreamedLine plan_stream = streamed(testing::example_request("AiPromotion.GenerateDirectProductPlan"));
    const std::string pings = repeated(ping_stream.request, scale.pipelined_pings);
    const std::string plans = repeated(plan_stream.request, scale.template_plans);
    Rounds ping_rate, ping_peak, plan_rate, plan_peak;
    std::vector<double> early_peak, growth;
    for (int round = 0; round < scale.throughput_rounds; ++round) {
        both(round, [&](const std::string& program, bool is_worker) {
            Stream s = stream(program, ping_stream, pings, scale.pipelined_pings,
                              is_worker ? no_args : ping_stream.floor_args);
            ping_rate.add(is_worker, s.lines_per_second);
            ping_peak.add(is_worker, static_cast<double>(s.peak_at_end_kib));
            if (is_worker) {
                early_peak.push_back(static_cast<double>(s.peak_after_1000_kib));
                growth.push_back(static_cast<double>(s.peak_at_end_kib - s.peak_after_1000_kib));
            }
            Stream p = stream(program, plan_stream, plans, scale.template_plans,
                              is_worker ? no_args : plan_stream.floor_args);
            plan_rate.add(is_worker, p.lines_per_second);
            plan_peak.add(is_worker, static_cast<double>(p.peak_at_end_kib));
        });
    }
    const std::string n_pings = thousands(scale.pipelined_pings);
    report.add(ping_rate.row("pipelined pings, " + n_pings + " (lines/s)", 0,
                             Target::at_least(0.9, ">= 0.9x floor")));
    report.add(counted("instructions per ping (callgrind)", ping_stream, scale.counted_lines, 2600));
    report.add(ping_peak.row("peak resident after " + n_pings + " pings (KiB)", 0));
    Row flat{"peak resident growth, 1,000 -> " + n_pings + " pings (KiB)",
             fixed(median(growth), 0) + " (" + fixed(median(early_peak), 0) + " at 1,000)"};
    flat.target = Target::at_most(0, "flat: +0 KiB");
    flat.checked = quantile(growth, 1.0);  // every round flat, not just the median
    report.add(flat);
    report.add(plan_rate.row("template direct plans, " + thousands(scale.template_plans) + " (lines/s)", 0,
                             Target::at_least(0.7, ">= 0.7x floor")));
    report.add(counted("instructions per template plan (callgrind)", plan_stream, scale.counted_lines / 4, 15000));
    report.add(plan_peak.row("peak resident after " + thousands(scale.template_plans) + " plans (KiB)", 0));
}

}  // namespace

void measure_process_and_pipes(const Scale& scale, Report& report) {
    report.section("process and pipes: the worker against floor.c");
    cold_starts(scale, report);
    round_trips(scale, report);
    streams(scale, report);
}

}  // namespace vornel::bench
