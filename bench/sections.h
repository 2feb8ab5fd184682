// The sections of the benchmark run; each measures, then adds its rows to the report.
#pragma once

#include "report.h"

namespace vornel::bench {

struct Scale {
    int cold_starts = 40;
    int ping_rounds = 10;
    int pings_per_round = 2000;
    int throughput_rounds = 5;
    int pipelined_pings = 100000;
    int template_plans = 20000;
    int gateway_rounds = 3;
    int gateway_calls = 300;
    int first_calls = 15;  // fresh workers timed on their first call alone, besides the rounds'
    long soak_lines = 1000000;
    int counted_lines = 2000;  // pings under callgrind; a quarter as many plans
    int counted_calls = 20;    // gateway calls under callgrind
};

void measure_process_and_pipes(const Scale& scale, Report& report);  // against floor.c
void measure_gateway(const Scale& scale, Report& report);            // against bare libcurl
void measure_soak(const Scale& scale, Report& report);
// Runs the wire benchmark program (Google Benchmark) and folds its figures in.
void measure_wire(bool quick, Report& report);

}  // namespace vornel::bench
