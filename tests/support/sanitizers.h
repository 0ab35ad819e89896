// Whether this build runs under a sanitizer whose allocator keeps memory and address space of
// its own, so that a bound on a process's memory is the plain build's to check. g++ says so with
// __SANITIZE_ADDRESS__, clang++ through __has_feature.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VMLAB_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VMLAB_UNDER_SANITIZER 1
#endif
#endif
#ifndef VMLAB_UNDER_SANITIZER
#define VMLAB_UNDER_SANITIZER 0
#endif
