// The vector paths this CPU runs, for the lane passes and the exact filter.
#include "tilt_kernels.h"

TiltKernelList supported_tilt_kernels() {
    TiltKernelList list{{}, 0};
    list.kernels[list.count++] = &scalar_tilt_kernels;
#if defined(__x86_64__)
    list.kernels[list.count++] = &sse2_tilt_kernels;
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
        list.kernels[list.count++] = &avx2_tilt_kernels;
    }
    if (__builtin_cpu_supports("avx512f")) {
        list.kernels[list.count++] = &avx512_tilt_kernels;
    }
#endif
    return list;
}

const TiltKernels& best_tilt_kernels() {
    const TiltKernelList list = supported_tilt_kernels();
    return *list.kernels[list.count - 1];
}
