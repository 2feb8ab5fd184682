// What a program linked as the worker is (vornel_runtime) relies on from the runtime it
// carries: an exception thrown deep in the program's own frames is caught where it
// should be, running the cleanups on its way; the rounding mode is read back as it was
// set, and the arithmetic follows it; and, where the runtime is linked in, neither the
// compiler's unwinder library nor libm is loaded, nor libpthread, which the old glibc
// keeps apart and the worker leaves to the HTTP module. A plain program, not a gtest
// one: it is built the way the worker is, against the old root where the release is,
// and gtest's library is this machine's. It reads with C's stdio, as the worker does:
// the C++ streams' locale set-up would need libpthread there. Exits 1, naming each
// failure, if any fails.
#include <cfenv>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

#ifdef VORNEL_RUNTIME_LINKED_IN
constexpr bool runtime_linked_in = true;
#else
constexpr bool runtime_linked_in = false;  // a sanitizer's build: the runtime is shared
#endif

int failures = 0;

void expect(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "runtime_check: %s\n", what);
    ++failures;
}

int cleanups = 0;

struct Cleanup {
    ~Cleanup() { ++cleanups; }
};

// Frames the unwinder must walk through, each with a cleanup to run; not inlined, so
// that they stay frames of their own.
[[gnu::noinline]] void throw_from(int depth) {
    Cleanup cleanup;
    if (depth == 0) throw std::runtime_error("thrown deep");
    throw_from(depth - 1);
}

void exceptions_cross_frames() {
    cleanups = 0;
    bool caught = false;
    try {
        throw_from(5);
    } catch (const std::logic_error&) {
        expect(false, "a runtime_error was caught as a logic_error");
    } catch (const std::runtime_error& e) {
        caught = std::string(e.what()) == "thrown deep";
    }
    expect(caught, "the exception was not caught by its own type with its message");
    expect(cleanups == 6, "the frames' cleanups did not all run");
}

// Divides at run time, in a call of its own, so that the compiler can neither fold the
// division under the default mode nor move it across the calls that set the mode.
volatile double three = 3.0;

[[gnu::noinline]] double third(double numerator) { return numerator / three; }

void rounding_modes_round_trip() {
    expect(std::fegetround() == FE_TONEAREST, "the process did not start rounding to nearest");
    const int modes[] = {FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO, FE_TONEAREST};
    for (int mode : modes) {
        expect(std::fesetround(mode) == 0, "a rounding mode was refused");
        expect(std::fegetround() == mode, "a rounding mode did not read back as set");
    }
    expect(std::fesetround(FE_UPWARD) == 0 && std::fesetround(-1) != 0, "a mode that is none was taken");
    expect(std::fegetround() == FE_UPWARD, "a refused mode changed the mode");
    const double up = third(1.0), up_negative = third(-1.0);
    std::fesetround(FE_DOWNWARD);
    const double down = third(1.0), down_negative = third(-1.0);
    std::fesetround(FE_TOWARDZERO);
    const double toward_zero = third(1.0), toward_zero_negative = third(-1.0);
    std::fesetround(FE_TONEAREST);
    expect(up > down && up_negative > down_negative, "the arithmetic did not round up and down as set");
    expect(toward_zero == down && toward_zero_negative == up_negative, "the arithmetic did not round toward zero");
}

void loads_no_compiler_library() {
    bool unwinder = false, libm = false, libstdcxx = false, libpthread = false;
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    expect(maps != nullptr, "/proc/self/maps cannot be read");
    if (maps == nullptr) return;
    char line[4096];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        const std::string_view text(line);
        unwinder = unwinder || text.find("/libgcc_s.so") != text.npos;
        libm = libm || text.find("/libm.so") != text.npos || text.find("/libm-") != text.npos;
        libstdcxx = libstdcxx || text.find("/libstdc++.so") != text.npos;
        libpthread = libpthread || text.find("/libpthread") != text.npos;
    }
    std::fclose(maps);
    expect(!unwinder, "libgcc_s is loaded");
    expect(!libm, "libm is loaded");
    expect(!libstdcxx, "libstdc++ is loaded");
    expect(!libpthread, "libpthread is loaded");
}

}  // namespace

int main() {
    exceptions_cross_frames();
    rounding_modes_round_trip();
    if (runtime_linked_in) loads_no_compiler_library();
    if (failures == 0) std::puts("runtime_check: all held");
    return failures == 0 ? 0 : 1;
}
