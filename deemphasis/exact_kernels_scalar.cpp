// The exact filter in plain C++: a "vector" of one left/right pair, the same
// shape as the vector paths.
#include "exact_kernels.h"

namespace {

struct Ops {
    struct vec {
        double lane[2];
    };
    static constexpr std::int32_t width = 2;
    static vec set1(double v) { return vec{{v, v}}; }
    static vec load(const double* p) { return vec{{p[0], p[1]}}; }
    static void store(double* p, vec v) {
        p[0] = v.lane[0];
        p[1] = v.lane[1];
    }
    static vec mul(vec a, vec b) { return vec{{a.lane[0] * b.lane[0], a.lane[1] * b.lane[1]}}; }
    static vec add(vec a, vec b) { return vec{{a.lane[0] + b.lane[0], a.lane[1] + b.lane[1]}}; }
};

} // namespace

#include "exact_kernels_impl.h"

const ExactKernels scalar_exact_kernels = exact_kernels_of<Ops>("scalar");
