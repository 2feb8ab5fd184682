// Runs the built worker as a host does: a child process with pipes on its standard
// streams and an environment of the test's choosing (nothing inherited but PATH).
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace vornel::testing {

using Env = std::vector<std::pair<std::string, std::string>>;

struct WorkerRun {
    std::string out;   // everything written to standard output
    std::string err;   // everything written to standard error
    int exit_code = -1;  // -1 when it did not exit by itself (signal, or killed at the timeout)
    bool timed_out = false;
};

// Writes `input`, closes standard input, and collects both outputs until the worker
// exits or `timeout` passes (then it is killed).
WorkerRun run_worker(const std::string& input, const Env& env = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(20),
                     const std::vector<std::string>& args = {});

// As run_worker, with the reading end of the worker's standard output closed before
// any input is written, as when a host stops reading.
WorkerRun run_worker_output_closed(const std::string& input, const Env& env = {});

// The output split into lines (without their line feeds).
std::vector<std::string> lines_of(const std::string& text);

// Path of the worker binary under test.
const char* worker_path();

}  // namespace vornel::testing
