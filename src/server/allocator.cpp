#include "server/allocator.h"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// A sanitizer brings an allocator of its own: glibc's is then never used, and trimming it
// would wake its arenas only for their teardown at a thread's exit to trip over them.
#if defined(__SANITIZE_ADDRESS__)
#define VMLAB_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(thread_sanitizer)
#define VMLAB_OWN_ALLOCATOR 1
#endif
#endif

#if defined(__GLIBC__) && !defined(VMLAB_OWN_ALLOCATOR)
#define VMLAB_TUNE_GLIBC 1
#endif

namespace vmlab::server {

void limit_allocator_arenas(int arenas) {
#if defined(VMLAB_TUNE_GLIBC) && defined(M_ARENA_MAX)
    mallopt(M_ARENA_MAX, arenas);
    // Fixed thresholds: glibc otherwise raises them as large blocks are freed, up to 64 MB of
    // free memory kept at the top of each arena, which no trim gives back. Blocks of a few
    // megabytes and more (the answers' text, the code) are mapped and unmapped on their own.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 20);
#else
    (void)arenas;
#endif
}

void give_back_free_memory() {
#if defined(VMLAB_TUNE_GLIBC)
    malloc_trim(0);
#endif
}

}  // namespace vmlab::server
