// A host name that only this test process and the processes it starts can resolve, to
// 127.0.0.1. A proxy is never used for loopback, so a loopback gateway behind a proxy
// must be reached by a name that looks remote. The machine's /etc/hosts is never
// touched: a copy with the name added is mounted over it in a mount namespace of the
// process's own (as root, or in a user namespace where the system allows one).
#pragma once

#include <string>
#include <string_view>

namespace vornel::test {

inline constexpr std::string_view remote_name = "gateway.vornel.test";

// Makes remote_name resolve for this process from now on. Empty when it does; otherwise
// why this machine cannot, for the test to skip with.
std::string resolve_remote_name();

}  // namespace vornel::test
