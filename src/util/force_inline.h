// Asks the compiler to inline a function into every caller, for the few steps of a run loop
// that must not become a call per instruction; a plain `inline` where the compiler has no
// such request.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define VMLAB_FORCE_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define VMLAB_FORCE_INLINE __forceinline
#else
#define VMLAB_FORCE_INLINE inline
#endif
