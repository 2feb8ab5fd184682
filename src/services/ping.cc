#include "appmeta/meta.h"
#include "platform/platform.h"
#include "services/handlers.h"

namespace vornel::services {
namespace {

constexpr std::string_view pong = "pong from vornel worker";

// Views of fixed texts and of the environment: the answer copies nothing.
struct RuntimeInfo {
    std::string_view compiler;
    std::string_view os;
    std::string_view arch;
};

template <class M>
void describe(M& m, RuntimeInfo& r) {
    m("vornelVersion", r.compiler);
    m("vornelos", r.os);
    m("vornelarch", r.arch);
}

struct PingResult {
    std::string_view message;
    std::string_view version;
    appmeta::Meta app;
    RuntimeInfo runtime;
};

template <class M>
void describe(M& m, PingResult& r) {
    m("message", r.message);
    m("version", r.version);
    m("app", r.app);
    m("runtime", r.runtime);
}

// The answer as the environment has it now.
PingResult ping_result(const platform::Environment& environment) {
    PingResult result;
    result.message = pong;
    result.app = appmeta::from_env(environment);
    result.version = result.app.version;
    const platform::BuildInfo build = platform::build_info();
    result.runtime = {build.compiler, build.os, build.arch};
    return result;
}

}  // namespace

channel::Reply ping(const Wiring& wiring, channel::Call& call) {
    // The params must be an object (or null) that a free-form value can hold, and are
    // then dropped.
    using Kind = wire::Node::Kind;
    const Kind params = call.params().kind();
    if (params != Kind::absent && params != Kind::null && params != Kind::object) return invalid_params();
    if (!call.params().number_beyond_range().empty()) return invalid_params();
    // Written once for the process's own environment: nothing in the worker sets a
    // variable, and nothing outside a process can.
    const auto* kept = platform::kept_reading<wire::Encoded<PingResult>>(
        wiring.environment, [](const platform::Environment& e) { return wire::Encoded<PingResult>(ping_result(e)); });
    if (kept != nullptr) return call.answer(*kept);
    return call.answer(ping_result(wiring.environment));
}

}  // namespace vornel::services
