// The narrow seam to the operating system: environment, clock, files, standard streams
// and the facts fixed when the worker was built. Each platform has one implementation
// file; nothing above this header knows which one is in use.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vornel::platform {

// Once, before anything else: the standard streams in binary mode, and a write to a
// closed pipe or socket reported as an error rather than a signal that ends the
// process (SIGPIPE ignored for the whole process, the HTTP module included).
void init_process();

// Where settings come from: the variables of an environment, read at the moment a
// setting is used. The worker reads its process's own environment; tests hand in one of
// their own instead of changing theirs. Nothing here sets a variable.
class Environment {
public:
    virtual ~Environment() = default;

    // The variable's value as UTF-8; empty when it is unset.
    virtual std::string get(std::string_view name) const = 0;
    // The values of several variables, read now and in one pass where the system allows:
    // for each name, what `get` gives, as a view that stays valid until the environment
    // changes or, on Windows, where values are converted from UTF-16, until the next call
    // on this thread.
    virtual void get_views(std::span<const std::string_view> names, std::span<std::string_view> values) const = 0;
    // True when the values cannot change while the worker runs, so that what is made of
    // them may be kept: the process's own environment, which nothing in the worker sets.
    virtual bool fixed() const = 0;
};

// The process's own environment, fixed.
const Environment& process_environment();

// What `read` makes of a fixed environment, made at the first call and kept, since
// making it anew would give the same every time; null for an environment that is not
// fixed, which the caller reads at the moment of use. One value is kept per T and
// `read`'s type.
template <class T, class Read>
const T* kept_reading(const Environment& environment, Read read) {
    if (!environment.fixed()) return nullptr;
    struct Kept {
        const Environment* environment;
        T value;
    };
    static const Kept kept{&environment, read(environment)};
    return kept.environment == &environment ? &kept.value : nullptr;
}

struct LocalTime {
    int year, month, day, hour, minute, second;
    long nanosecond;
    int utc_offset_seconds;  // east of UTC
};
LocalTime local_now();

// Creates `dir` and its missing parents (mode 0755 where modes exist).
Status create_directories(const std::string& dir);
// Joins with one separator and cleans the result lexically ("a/./b/../c" is "a/c").
std::string join_path(std::string_view dir, std::string_view name);
// Opens for appending (creating with mode 0644), writes `payload` with one write,
// closes.
Status append_to_file(const std::string& path, std::string_view payload);

// A handle of the process's own: a file descriptor, or a HANDLE on Windows.
#ifdef _WIN32
using NativeHandle = void*;
#else
using NativeHandle = int;
#endif

// The standard output, for a wait that must end once the host stops reading it.
NativeHandle stdout_handle();

// A handle a call's outcome is meant for: once nobody reads it any more, nobody can
// receive the outcome, and the call is abandoned at once.
struct Watch {
    NativeHandle handle;
    std::string_view gone;  // the failure's message when that happens
};

// Whether a wait can tell when the reader of `handle` has gone; why not when the system
// will not say, so that a caller can explain a call that then waits out its deadline
// instead.
Status check_watchable(NativeHandle handle);

// Standard streams. Reads return 0 at end of input; writes complete short writes and
// retry interrupted calls.
Result<std::size_t> read_stdin(char* buffer, std::size_t size);
// Whether a read of standard input would return at once; true where the system cannot
// say cheaply (Windows), so that nothing waits on a guess.
bool stdin_waiting();
Status write_stdout(std::string_view bytes);
Status write_stderr(std::string_view bytes);

// Fixed at build time: the compiler's version and the target's operating system and
// architecture in the names the host expects ("linux"/"windows", "amd64"/"arm64").
struct BuildInfo {
    std::string_view compiler;
    std::string_view os;
    std::string_view arch;
};
BuildInfo build_info();

}  // namespace vornel::platform
