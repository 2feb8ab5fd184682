/*
 * Names the compiler, operating system and architecture the binary was built for, all chosen by
 * the preprocessor, so nothing is asked of the running machine.
 */
#include "platform/platform.h"

namespace vornel::platform {

BuildInfo build_info() {
#if defined(__clang__)
    // Clang defines __GNUC__ too, so it has to be tested first or its builds would be named gcc.
    constexpr std::string_view compiler = "clang " __clang_version__;
#elif defined(__GNUC__)
    constexpr std::string_view compiler = "gcc " __VERSION__;
#else
    constexpr std::string_view compiler = "unknown";
#endif
#if defined(_WIN32)
    constexpr std::string_view os = "windows";
#elif defined(__APPLE__)
    constexpr std::string_view os = "darwin";
#elif defined(__linux__)
    constexpr std::string_view os = "linux";
#else
    constexpr std::string_view os = "unknown";
#endif
#if defined(__x86_64__) || defined(_M_X64)
    constexpr std::string_view arch = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    constexpr std::string_view arch = "arm64";
#elif defined(__i386__) || defined(_M_IX86)
    constexpr std::string_view arch = "386";
#else
    constexpr std::string_view arch = "unknown";
#endif
    return {compiler, os, arch};
}

}  // namespace vornel::platform
