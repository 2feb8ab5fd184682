/* Two glibc symbols that the statically linked C++ runtime refers to and that glibc
 * before 2.36 and 2.32 lacks. The runtime was built against this machine's newer glibc;
 * the worker is linked against an older one (VORNEL_SYSROOT) so that it runs there, and
 * these definitions, linked into the worker itself, take the missing symbols' place.
 * Each is defined only where the glibc being built against has none of its own. */
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#if defined(__GLIBC__) && (__GLIBC__ == 2 && __GLIBC_MINOR__ < 36)
/* std::random_device's default source. The worker never makes one, so this is never
 * called; it only has to be right: getentropy (glibc 2.25) hands out the kernel's
 * random bytes, and like glibc's own it ends the process rather than return a
 * predictable number. */
uint32_t arc4random(void) {
    uint32_t value;
    if (getentropy(&value, sizeof value) != 0) abort();
    return value;
}
#endif

#if defined(__GLIBC__) && (__GLIBC__ == 2 && __GLIBC_MINOR__ < 32)
/* Nonzero tells the runtime's reference counts (shared_ptr, locales, strings' guards)
 * that the process has one thread, so they may skip their atomic instructions. An older
 * glibc never says so; 0, "there may be threads", always takes the atomic path, which is
 * correct in every process. */
char __libc_single_threaded = 0;
#endif
