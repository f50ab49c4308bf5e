#include "vector_paths.h"

bool cpu_supports(VectorUnit unit) {
#if defined(__x86_64__)
    __builtin_cpu_init();
    switch (unit) {
    case VectorUnit::sse2:
        return true; // part of every x86-64 CPU
    case VectorUnit::avx2:
        return __builtin_cpu_supports("avx2") != 0;
    case VectorUnit::avx512f:
        // The converter's AVX-512 path also runs 256-bit vectors in the 32
        // registers (AVX-512VL), as every AVX-512 CPU but the first many-core
        // accelerators can.
        return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512vl") != 0;
    }
    return false;
#else
    static_cast<void>(unit);
    return false;
#endif
}
