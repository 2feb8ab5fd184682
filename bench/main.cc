// vornel-bench: every benchmark of the worker in one run, printed as one table of the
// worker's figures beside their floors. `--quick` runs a few rounds of everything, to
// check that the benchmarks work (its figures mean little); `--only pipes|gateway|wire|soak`
// runs one section, e.g. under a profiler.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "sections.h"

namespace {

std::string cpu_model() {
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("model name")) return line.substr(line.find(':') + 2);
    }
    return "unknown";
}

std::string today() {
    std::time_t now = std::time(nullptr);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M %Z", std::localtime(&now));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vornel::bench;
    bool quick = false;
    std::string only;  // one section by name, for profiling it alone
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) quick = true;
        if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = argv[++i];
    }
    auto wanted = [&](const char* section) { return only.empty() || only == section; };
    Scale scale;
    if (quick) {
        scale = {.cold_starts = 4, .ping_rounds = 2, .pings_per_round = 500, .throughput_rounds = 2,
                 .pipelined_pings = 20000, .template_plans = 2000, .gateway_rounds = 1, .gateway_calls = 50,
                 .first_calls = 2, .soak_lines = 20000, .counted_lines = 400, .counted_calls = 4};
    }

    Report report;
    if (wanted("pipes")) {
        std::fprintf(stderr, "bench: process and pipes...\n");
        measure_process_and_pipes(scale, report);
    }
    if (wanted("gateway")) {
        std::fprintf(stderr, "bench: gateway...\n");
        measure_gateway(scale, report);
    }
    if (wanted("wire")) {
        std::fprintf(stderr, "bench: wire layer...\n");
        measure_wire(quick, report);
    }
    if (wanted("soak")) {
        std::fprintf(stderr, "bench: soak...\n");
        measure_soak(scale, report);
    }

    std::printf("\nvornel-worker benchmarks%s: %s, %ld cores, %s\n", quick ? " (quick)" : "", today().c_str(),
                ::sysconf(_SC_NPROCESSORS_ONLN), cpu_model().c_str());
    std::printf("ratio = median over rounds of worker/floor in each round\n\n");
    report.print();
    std::printf("\n%s\n", report.all_met() ? "all targets met" : "some targets MISSED");
    return 0;
}
