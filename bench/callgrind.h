// Instructions a program executes, counted by valgrind's callgrind: the same count for
// the same binary and input however busy the machine is, where times on a shared
// machine move by several times. A figure per line is the difference between a run of
// 2n lines and one of n, over n, so that start-up and the end cancel out.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "child_process.h"

namespace vornel::bench {

// Whether valgrind is there to count; without it the counts are left out.
bool can_count_instructions();

// What a run does with the program under callgrind: its lines in and out, `n` of them.
using Drive = std::function<void(testing::ChildProcess& process, int n)>;

// Instructions per line of `program` (with `args`, in exactly `env`), as above; nullopt
// when a run fails or valgrind is missing.
std::optional<double> instructions_per_line(const std::string& program, const testing::ChildProcess::Env& env,
                                            const std::vector<std::string>& args, int n, const Drive& drive);

}  // namespace vornel::bench
