#include "appmeta/meta.h"
#include "platform/platform.h"
#include "services/services.h"

namespace vornel::services {
namespace {

constexpr const char* pong = "pong from vornel worker";

struct RuntimeInfo {
    std::string vornelVersion;
    std::string vornelos;
    std::string vornelarch;
};

template <class M>
void describe(M& m, RuntimeInfo& r) {
    m("vornelVersion", r.vornelVersion);
    m("vornelos", r.vornelos);
    m("vornelarch", r.vornelarch);
}

struct PingResult {
    std::string Message;
    std::string Version;
    appmeta::Meta App;
    RuntimeInfo Runtime;
};

template <class M>
void describe(M& m, PingResult& r) {
    m("message", r.Message);
    m("version", r.Version);
    m("app", r.App);
    m("runtime", r.Runtime);
}

}  // namespace

channel::Reply Ping(wire::Value* params) {
    // The params must be an object (or null), and are then dropped.
    if (params != nullptr && !params->is_null() && !params->is_object()) return invalidParams();
    PingResult result;
    result.Message = pong;
    result.App = appmeta::FromEnv();
    result.Version = result.App.Version;
    platform::BuildInfo build = platform::build_info();
    result.Runtime = {std::string(build.compiler), std::string(build.os), std::string(build.arch)};
    return channel::result_reply(result);
}

}  // namespace vornel::services
