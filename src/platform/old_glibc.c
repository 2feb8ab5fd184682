/* glibc symbols that the statically linked C++ runtime and unwinder refer to and that
 * the glibc the worker is built against lacks or keeps in a library of its own. The
 * runtime was built against this machine's newer glibc; the worker is linked against an
 * older one (VORNEL_SYSROOT) so that it runs there, and these definitions, linked into
 * the worker itself, take the missing symbols' place. Each is defined only where the
 * glibc being built against has none of its own in libc; tests/platform holds them in a
 * program linked as the worker is. */
#define _GNU_SOURCE
#include <fenv.h>
#include <link.h>
#include <stddef.h>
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

#if defined(__GLIBC__) && (__GLIBC__ == 2 && __GLIBC_MINOR__ < 35)
/* The unwinder is linked in (libgcc_s.so.1 would be one more library to load at every
 * start), and this compiler's static unwinder finds the frame data of the code an
 * exception passes through by asking glibc 2.35's _dl_find_object, with no other way
 * behind it. This one gives the same answer from dl_iterate_phdr (glibc 2.2.5), which
 * walks the loaded objects under the loader's lock, as glibc's own does without the
 * walk: the object whose loaded segments hold the address, from its lowest segment's
 * start to its highest one's end, and its PT_GNU_EH_FRAME segment, the sorted index of
 * its frame data. The unwinder reads nothing else; the link map, which the walk does not
 * give, is left null. Only an exception thrown pays for the walk, once for each frame it
 * passes. The layout is glibc's for x86-64 and AArch64, the two that keep no data base
 * or entry count in it. */
#if !defined(__x86_64__) && !defined(__aarch64__)
#error "struct dl_find_object is laid out here for x86-64 and AArch64 only"
#endif
struct dl_find_object {
    unsigned long long dlfo_flags;
    void* dlfo_map_start;
    void* dlfo_map_end;
    struct link_map* dlfo_link_map;
    void* dlfo_eh_frame;
    unsigned long long dlfo_reserved[7];
};

struct object_search {
    uintptr_t address;
    struct dl_find_object* result;
};

static int find_object_holding(struct dl_phdr_info* info, size_t size, void* data) {
    (void)size;
    struct object_search* search = data;
    uintptr_t start = UINTPTR_MAX, end = 0;
    int holds = 0;
    const ElfW(Phdr)* frames = NULL;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)* segment = &info->dlpi_phdr[i];
        if (segment->p_type == PT_GNU_EH_FRAME) frames = segment;
        if (segment->p_type != PT_LOAD) continue;
        uintptr_t from = info->dlpi_addr + segment->p_vaddr, to = from + segment->p_memsz;
        if (from < start) start = from;
        if (to > end) end = to;
        holds |= search->address >= from && search->address < to;
    }
    if (!holds) return 0;
    struct dl_find_object* result = search->result;
    result->dlfo_flags = 0;
    result->dlfo_map_start = (void*)start;
    result->dlfo_map_end = (void*)end;
    result->dlfo_link_map = NULL;
    result->dlfo_eh_frame = frames == NULL ? NULL : (void*)(info->dlpi_addr + frames->p_vaddr);
    return 1;
}

/* 0 with *result filled in when an object holds the address, else -1. */
int _dl_find_object(void* address, struct dl_find_object* result) {
    struct object_search search = {(uintptr_t)address, result};
    return dl_iterate_phdr(find_object_holding, &search) == 1 ? 0 : -1;
}
#endif

#if defined(__GLIBC__) && (defined(__x86_64__) || defined(__aarch64__))
/* The runtime's number conversions (std::to_chars, std::from_chars) read and set the
 * rounding mode around the C library calls they make for some formats. glibc keeps
 * these two functions in libm, which the worker needs for nothing else: defining them
 * here spares loading it at every start. They do what glibc's do, on the same
 * registers: the x87 control word and SSE's MXCSR on x86-64 (glibc reads the mode from
 * the former and sets both), FPCR on AArch64; a mode that is not one of <fenv.h>'s
 * four is refused with a nonzero result, changing nothing. */
#if defined(__x86_64__)
static const unsigned rounding_bits = 0xc00;  /* FE_TONEAREST | FE_DOWNWARD | FE_UPWARD | FE_TOWARDZERO */

int fegetround(void) {
    unsigned short control;
    __asm__ volatile("fnstcw %0" : "=m"(control));
    return control & rounding_bits;
}

int fesetround(int mode) {
    if ((mode & ~(int)rounding_bits) != 0) return 1;
    unsigned short control;
    __asm__ volatile("fnstcw %0" : "=m"(control));
    control = (unsigned short)((control & ~rounding_bits) | (unsigned)mode);
    __asm__ volatile("fldcw %0" : : "m"(control));
    unsigned sse;
    __asm__ volatile("stmxcsr %0" : "=m"(sse));
    sse = (sse & ~(rounding_bits << 3)) | ((unsigned)mode << 3);  /* MXCSR keeps them 3 bits higher */
    __asm__ volatile("ldmxcsr %0" : : "m"(sse));
    return 0;
}
#else
static const uint64_t rounding_bits = 0xc00000;  /* FE_TONEAREST | FE_UPWARD | FE_DOWNWARD | FE_TOWARDZERO */

int fegetround(void) {
    uint64_t control;
    __asm__ volatile("mrs %0, fpcr" : "=r"(control));
    return (int)(control & rounding_bits);
}

int fesetround(int mode) {
    if (((uint64_t)mode & ~rounding_bits) != 0) return 1;
    uint64_t control;
    __asm__ volatile("mrs %0, fpcr" : "=r"(control));
    control = (control & ~rounding_bits) | (uint64_t)mode;
    __asm__ volatile("msr fpcr, %0" : : "r"(control));
    return 0;
}
#endif
#endif
