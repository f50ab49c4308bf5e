// The portable path of the general sums: four lanes of plain doubles. It runs
// on any CPU and is the fallback where no vector unit is known.
#include <cstring>

#include "fast_kernels.h"
#include "format_kernels.h"

namespace {

struct Ops {
    using vec = double;
    static constexpr std::int32_t width = 1;
    static constexpr std::int32_t groups = 4;
    static constexpr std::int32_t chunk = 2;
    static vec zero() { return 0.0; }
    static vec load(const double* p) { return *p; }
    static void store(double* p, vec v) { *p = v; }
    static vec broadcast(const double* p) { return *p; }
    static vec mul(vec a, vec b) { return a * b; }
    static vec add(vec a, vec b) { return a + b; }
};

} // namespace

#include "format_kernels_impl.h"

const FormatKernels scalar_format_kernels{"scalar", block_lanes<Ops>, sum_block<Ops>};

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
