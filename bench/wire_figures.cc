// Runs the Google Benchmark program for the wire layer and folds its figures into the
// report: each repetition of a wire benchmark is paired with the same repetition of its
// nlohmann twin, and the ratio is the median over the pairs.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "programs.h"
#include "sections.h"

namespace vornel::bench {
namespace {

// MB/s by benchmark name, one entry per repetition. The repetitions of all benchmarks
// are interleaved, so that the wire layer and the library it is compared with see the
// same load on a shared machine.
std::map<std::string, std::vector<double>> run_wire_bench(int repetitions, const char* min_time) {
    const auto out = std::filesystem::temp_directory_path() / ("vornel-wire-" + std::to_string(::getpid()) + ".json");
    const std::string command = "'" + wire_bench_program + "' --benchmark_repetitions=" + std::to_string(repetitions) +
                                " --benchmark_min_time=" + min_time + " --benchmark_enable_random_interleaving=true" +
                                " --benchmark_out_format=json --benchmark_out='" +
                                out.string() + "' >&2";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "bench: %s failed\n", wire_bench_program.c_str());
        std::exit(1);
    }
    std::ifstream in(out);
    auto results = nlohmann::json::parse(in);
    std::filesystem::remove(out);
    std::map<std::string, std::vector<double>> rates;
    for (const auto& b : results.at("benchmarks")) {
        if (b.value("run_type", "") != "iteration") continue;
        rates[b.at("run_name").get<std::string>()].push_back(b.at("bytes_per_second").get<double>() / 1e6);
    }
    return rates;
}

}  // namespace

void measure_wire(bool quick, Report& report) {
    report.section("JSON wire layer: vornel::wire against nlohmann::json (floor column), MB/s");
    auto rates = run_wire_bench(quick ? 2 : 5, quick ? "0.05" : "0.3");
    for (const char* operation : {"read", "write"}) {
        for (const char* sample : {"request-64KB", "reply-4MiB"}) {
            const std::string name = std::string(operation) + "/" + sample;
            const auto& wire = rates[name + "/wire"];
            const auto& nlohmann = rates[name + "/nlohmann"];
            std::vector<double> ratios;
            for (std::size_t i = 0; i < wire.size() && i < nlohmann.size(); ++i) ratios.push_back(wire[i] / nlohmann[i]);
            Row row{std::string(operation) + " " + sample + (operation[0] == 'r' ? " (wire::parse)" : " (wire::write)"),
                    fixed(median(wire), 0), fixed(median(nlohmann), 0), median(ratios)};
            if (name == "read/reply-4MiB") row.target = Target::at_least(2, ">= 2x nlohmann");
            report.add(row);
        }
    }
    // The worker reads a reply into its record with no tree in between, beside
    // nlohmann's reading of the same bytes into its tree.
    const auto& record = rates["record/reply-4MiB/wire"];
    const auto& nlohmann = rates["read/reply-4MiB/nlohmann"];
    std::vector<double> ratios;
    for (std::size_t i = 0; i < record.size() && i < nlohmann.size(); ++i) ratios.push_back(record[i] / nlohmann[i]);
    report.add({"read reply-4MiB into the reply's record (wire::parse_into)", fixed(median(record), 0),
                fixed(median(nlohmann), 0), median(ratios), Target::at_least(2, ">= 2x nlohmann")});
}

}  // namespace vornel::bench
