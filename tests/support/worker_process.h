// Runs the built worker as a host does: a child process with pipes on its standard
// streams and an environment of the test's choosing (nothing inherited but PATH).
#pragma once

#include <chrono>
#include <filesystem>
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

// As run_worker, for a command of the test's own: the worker behind a wrapper, say.
WorkerRun run_command(const std::vector<std::string>& command, const std::string& input,
                      const Env& env = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The output split into lines (without their line feeds).
std::vector<std::string> lines_of(const std::string& text);

// Path of the worker binary under test: VORNEL_WORKER when set (the Windows build runs
// through a Wine wrapper named there), else the one built beside the tests.
const char* worker_path();

// The architecture the worker under test is built for, as its ping names it: the one
// this build is for (the Windows worker under Wine is built for this machine's too).
const char* worker_arch();

// Whether the worker under test is the Windows build; VORNEL_WORKER_OS=windows says so.
// What only one system has (permission bits, the "linux" in ping) is checked by it.
bool worker_is_windows();

// A path of this machine as the worker under test is given it: for the Windows build,
// the same place through Wine's drive Z:, with backslashes, as a host on Windows would
// write it.
std::string path_for_worker(const std::filesystem::path& path);

}  // namespace vornel::testing
