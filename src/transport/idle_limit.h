// How long a kept-alive connection may sit idle and still carry a call, on every
// platform. Gateways close a connection that sits idle (a Node server after 5 s, load
// balancers after about a minute), and a call that picks one up as it closes fails for
// nothing: its request, once written, is never sent again. So a connection idle this
// long is retired before its next call, a little before the shortest common server
// timeout, as Node's own client does; a server that announces a shorter one
// ("Keep-Alive: timeout=N") gets a second's margin below it.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace vornel::transport {

inline constexpr std::chrono::milliseconds default_idle_limit{4000};
inline constexpr std::chrono::milliseconds keep_alive_margin{1000};

// The limit after a reply, given the value of its Keep-Alive header ("timeout=5,
// max=100"), or nullopt when it had none. Zero: not worth keeping at all.
std::chrono::milliseconds idle_limit(std::optional<std::string_view> keep_alive);

}  // namespace vornel::transport
