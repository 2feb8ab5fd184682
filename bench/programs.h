// Where the programs under measurement are, fixed when the benchmarks are built, and the
// request lines they are fed.
#pragma once

#include <cstdlib>
#include <string>

namespace vornel::bench {

// VORNEL_WORKER, as in the tests, runs another build or a wrapper (a profiler, say).
inline const std::string worker_program =
    std::getenv("VORNEL_WORKER") != nullptr ? std::getenv("VORNEL_WORKER") : VORNEL_WORKER_PATH;
inline const std::string floor_program = VORNEL_FLOOR_PATH;
inline const std::string wire_bench_program = VORNEL_WIRE_BENCH_PATH;
// Empty where no Go toolchain was found to build it.
inline const std::string go_peer_program = VORNEL_GO_PEER_PATH;

inline constexpr const char* ping_line = R"({"jsonrpc":"2.0","id":1,"method":"Worker.Ping"})" "\n";

}  // namespace vornel::bench
