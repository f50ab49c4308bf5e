// The vector paths this CPU runs, for the lane filter and the exact filter.
#include "tilt_kernels.h"

TiltKernelList supported_tilt_kernels() {
#if defined(__x86_64__)
    return supported_paths(
        VectorPaths<TiltKernels>{&scalar_tilt_kernels, {&sse2_tilt_kernels, &avx2_tilt_kernels, &avx512_tilt_kernels}});
#else
    return supported_paths(VectorPaths<TiltKernels>{&scalar_tilt_kernels, {}});
#endif
}

const TiltKernels& best_tilt_kernels() {
    return widest_path(supported_tilt_kernels());
}
