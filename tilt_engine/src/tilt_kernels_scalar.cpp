// The plain C++ path: a "vector" of one left/right pair, so the lane filter and
// the exact filter run on every machine with the same shape as the vector
// paths.
#include <cstring>

#include "exact_kernels.h"
#include "tilt_kernels.h"

namespace {

// Gives the shared kernel templates a two-double vector in plain C++, so one vector is one frame
// and no transposing is needed. With a single step per move, the templates use the pair loads and
// stores, whose stride goes unused because there is no second pair to reach. The comparisons are
// written to treat NaN and equal values as the vector instructions do.
struct Ops {
    struct vec {
        double lane[2];
    };
    static constexpr std::int32_t steps = 1;
    static constexpr std::int32_t width = 2;
    static vec set1(double v) { return vec{{v, v}}; }
    static vec load(const double* p) { return vec{{p[0], p[1]}}; }
    static void store(double* p, vec v) {
        p[0] = v.lane[0];
        p[1] = v.lane[1];
    }
    static vec load_x_pairs(const std::int16_t* p, std::ptrdiff_t) {
        return vec{{static_cast<double>(p[0]), static_cast<double>(p[1])}};
    }
    static vec load_xd_pairs(const double* p, std::ptrdiff_t) { return load(p); }
    static void store_pairs(double* p, std::ptrdiff_t, vec v) { store(p, v); }
    static vec mul(vec a, vec b) { return vec{{a.lane[0] * b.lane[0], a.lane[1] * b.lane[1]}}; }
    static vec add(vec a, vec b) { return vec{{a.lane[0] + b.lane[0], a.lane[1] + b.lane[1]}}; }
    static vec max(vec v, vec m) {
        // A comparison with NaN is false, so a NaN in v yields m; writing it as m > v ? m : v
        // would let the NaN through.
        return vec{{v.lane[0] > m.lane[0] ? v.lane[0] : m.lane[0], v.lane[1] > m.lane[1] ? v.lane[1] : m.lane[1]}};
    }
    static vec min(vec v, vec m) {
        return vec{{v.lane[0] < m.lane[0] ? v.lane[0] : m.lane[0], v.lane[1] < m.lane[1] ? v.lane[1] : m.lane[1]}};
    }
    static vec abs(vec v) { return vec{{__builtin_fabs(v.lane[0]), __builtin_fabs(v.lane[1])}}; }
    static vec store_float(float* out, vec v) {
        out[0] = static_cast<float>(v.lane[0]);
        out[1] = static_cast<float>(v.lane[1]);
        return vec{{static_cast<double>(out[0]), static_cast<double>(out[1])}};
    }
    static vec zero_nan(vec v) {
        // Only NaN differs from itself. It has to become 0 before the floor steps, since
        // converting NaN to an integer is undefined.
        return vec{{v.lane[0] == v.lane[0] ? v.lane[0] : 0.0, v.lane[1] == v.lane[1] ? v.lane[1] : 0.0}};
    }
    // Truncation and a step down where it rounded up: floor for -32768..32767.
    static std::int16_t floor16(double v) {
        auto t = static_cast<std::int32_t>(v);
        // -2.5 truncates to -2, which lies above it, and becomes -3; 2.5 truncates to 2 and stays.
        if (static_cast<double>(t) > v) {
            --t;
        }
        return static_cast<std::int16_t>(t);
    }
    static void store_floor_words(std::int32_t* out, vec v, std::int32_t shift) {
        for (int lane = 0; lane < 2; ++lane) {
            auto t = static_cast<std::int32_t>(v.lane[lane]);
            t -= static_cast<double>(t) > v.lane[lane] ? 1 : 0;
            // Shifted as unsigned, because a left shift of a negative signed value is undefined
            // before C++20.
            out[lane] = static_cast<std::int32_t>(static_cast<std::uint32_t>(t) << static_cast<unsigned>(shift));
        }
    }
    static void store_floor2(unsigned char* bytes, vec a, vec b) {
        const std::int16_t samples[4] = {floor16(a.lane[0]), floor16(a.lane[1]), floor16(b.lane[0]),
                                         floor16(b.lane[1])};
        // The destination may be an array of frames, so the samples are copied as bytes, not
        // written through a cast pointer.
        std::memcpy(bytes, samples, sizeof samples);
    }
};

} // namespace

#include "exact_kernels_impl.h"
#include "tilt_kernels_impl.h"

const ExactKernels scalar_exact_kernels = exact_kernels_of<Ops>("scalar");
const TiltKernels scalar_tilt_kernels = kernels_of<Ops>("scalar", scalar_exact_kernels);
