// The portable path of the general sums: plain doubles, tile rows of three to
// eight (4 lanes of mono, 2 of stereo, 1 of three channels and more). It runs
// on any CPU and is the fallback where no vector unit is known.
#include <cstring>

#include "fast_kernels.h"
#include "format_kernels.h"

namespace {

struct Ops {
    using vec = double;
    static constexpr std::int32_t width = 1;
    static constexpr std::int32_t lanes[format_max_channels + 1] = {0, 4, 2, 1, 1, 1, 1, 1, 1};
    // Columns per chunk for rows of X doubles: K * X sums and K weights in registers.
    static constexpr int chunk[9] = {0, 6, 4, 3, 3, 2, 2, 1, 1};
    static constexpr std::int32_t copies = 1;
    static vec zero() { return 0.0; }
    static vec load(const double* p) { return *p; }
    static void store(double* p, vec v) { *p = v; }
    static vec weight(const double* p) { return *p; }
    static vec mul(vec a, vec b) { return a * b; }
    static vec add(vec a, vec b) { return a + b; }
    static void transpose(vec (&)[1]) {} // one lane: its doubles are already its column
};

} // namespace

#include "format_kernels_impl.h"

const FormatKernels scalar_format_kernels = format_kernels<Ops>("scalar");

const FormatKernels& format_kernels_like(const FastKernels& path) {
#if defined(__x86_64__)
    for (const FormatKernels* kernels : {&sse2_format_kernels, &avx2_format_kernels, &avx512_format_kernels}) {
        if (std::strcmp(kernels->name, path.name) == 0) {
            return *kernels;
        }
    }
#else
    (void)path; // the portable path is the only one
#endif
    return scalar_format_kernels;
}
