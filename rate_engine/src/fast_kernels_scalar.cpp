// The portable path: the same super-periods with one lane, plain doubles. It
// runs on any CPU and is the fallback where no vector unit is known.
#include "fast_kernels.h"

namespace {

struct Ops {
    using vec = double;
    static constexpr std::int32_t width = 1;
    static constexpr std::int32_t groups = 1;
    static constexpr std::int32_t lanes = width * groups;
    static constexpr std::int32_t chunk = 6;
    static constexpr std::int32_t copies = 1;
    static vec zero() { return 0.0; }
    static vec load(const double* p) { return *p; }
    static void store(double* p, vec v) { *p = v; }
    static vec weight(const double* p) { return *p; }
    static vec mul(vec a, vec b) { return a * b; }
    static vec add(vec a, vec b) { return a + b; }
};

} // namespace

#include "fast_kernels_impl.h"

const FastKernels scalar_kernels{
    "scalar",          Ops::lanes, Ops::chunk, Ops::copies, {Ops::chunk, Ops::copies}, accumulate_period<Ops>,
    render_period<Ops>};
