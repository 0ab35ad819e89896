#include "server/allocator.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vmlab::server {

void limit_allocator_arenas(int arenas) {
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
    mallopt(M_ARENA_MAX, arenas);
#else
    (void)arenas;
#endif
}

void give_back_free_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace vmlab::server
