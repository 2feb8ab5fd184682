#include "appmeta/meta.h"
#include "platform/platform.h"
#include "services/handlers.h"

namespace vornel::services {
namespace {

constexpr const char* pong = "pong from vornel worker";

struct RuntimeInfo {
    std::string compiler;
    std::string os;
    std::string arch;
};

template <class M>
void describe(M& m, RuntimeInfo& r) {
    m("vornelVersion", r.compiler);
    m("vornelos", r.os);
    m("vornelarch", r.arch);
}

struct PingResult {
    std::string message;
    std::string version;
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

}  // namespace

channel::Reply ping(const Wiring&, wire::Value* params) {
    // The params must be an object (or null), and are then dropped.
    if (params != nullptr && !params->is_null() && !params->is_object()) return invalid_params();
    PingResult result;
    result.message = pong;
    result.app = appmeta::from_env();
    result.version = result.app.version;
    platform::BuildInfo build = platform::build_info();
    result.runtime = {std::string(build.compiler), std::string(build.os), std::string(build.arch)};
    return channel::Reply::result(result);
}

}  // namespace vornel::services
