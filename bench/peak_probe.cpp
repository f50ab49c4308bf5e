#include "peak_probe.h"

#include <chrono>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Steps of every chain in one round; a round keeps its chains in registers.
constexpr int steps = 4096;

// The best of eight runs of about 30 ms of `round` on `state`: the quietest
// moment of a machine that other work shares.
double best_rate(double doubles_per_round, void (*round)(void*), void* state) {
    double best = 0.0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::int64_t rounds = 0;
        const auto start = std::chrono::steady_clock::now();
        double seconds = 0.0;
        while (seconds < 0.03) {
            round(state);
            rounds += 1;
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        const double rate = static_cast<double>(rounds) * doubles_per_round / seconds;
        best = rate > best ? rate : best;
    }
    return best;
}

#if defined(__x86_64__)
// Chains: enough to cover a multiply's and an add's latency at up to two of
// each a cycle, within the 16 registers of SSE2 and AVX2 (two hold x and y)
// and the 32 of AVX-512.
// a = a * x + y: each multiply waits for the chain's last add, and nothing can
// be reordered or fused (-ffp-contract=off), so the rate is the pipes' own.
constexpr int narrow_chains = 14;
constexpr int wide_chains = 24;

struct Sse2State {
    __m128d a[narrow_chains];
};
struct Avx2State {
    __m256d a[narrow_chains];
};
struct Avx512State {
    __m512d a[wide_chains];
};

__attribute__((target("sse2"))) void sse2_round(void* state) {
    auto& s = *static_cast<Sse2State*>(state);
    const __m128d x = _mm_set1_pd(0.9999999);
    const __m128d y = _mm_set1_pd(1e-7);
    __m128d a[narrow_chains];
    for (int j = 0; j < narrow_chains; ++j) {
        a[j] = s.a[j];
    }
    for (int n = 0; n < steps; ++n) {
#pragma GCC unroll 24 // every chain in its own register
        for (int j = 0; j < narrow_chains; ++j) {
            a[j] = _mm_add_pd(_mm_mul_pd(a[j], x), y);
        }
    }
    for (int j = 0; j < narrow_chains; ++j) {
        s.a[j] = a[j];
    }
}

__attribute__((target("avx2"))) void avx2_round(void* state) {
    auto& s = *static_cast<Avx2State*>(state);
    const __m256d x = _mm256_set1_pd(0.9999999);
    const __m256d y = _mm256_set1_pd(1e-7);
    __m256d a[narrow_chains];
    for (int j = 0; j < narrow_chains; ++j) {
        a[j] = s.a[j];
    }
    for (int n = 0; n < steps; ++n) {
#pragma GCC unroll 24 // every chain in its own register
        for (int j = 0; j < narrow_chains; ++j) {
            a[j] = _mm256_add_pd(_mm256_mul_pd(a[j], x), y);
        }
    }
    for (int j = 0; j < narrow_chains; ++j) {
        s.a[j] = a[j];
    }
}

__attribute__((target("avx512f"))) void avx512_round(void* state) {
    auto& s = *static_cast<Avx512State*>(state);
    const __m512d x = _mm512_set1_pd(0.9999999);
    const __m512d y = _mm512_set1_pd(1e-7);
    __m512d a[wide_chains];
    for (int j = 0; j < wide_chains; ++j) {
        a[j] = s.a[j];
    }
    for (int n = 0; n < steps; ++n) {
#pragma GCC unroll 24 // every chain in its own register
        for (int j = 0; j < wide_chains; ++j) {
            a[j] = _mm512_add_pd(_mm512_mul_pd(a[j], x), y);
        }
    }
    for (int j = 0; j < wide_chains; ++j) {
        s.a[j] = a[j];
    }
}

// Zeroed chains converge to y / (1 - x) and stay normal numbers.
template <class State> double probe(double doubles_per_round, void (*round)(void*)) {
    alignas(64) static State state{};
    return best_rate(doubles_per_round, round, &state);
}
#endif

} // namespace

double measured_peak(const char* path_name) {
#if defined(__x86_64__)
    if (std::strcmp(path_name, "avx512") == 0 && __builtin_cpu_supports("avx512f")) {
        return probe<Avx512State>(8.0 * wide_chains * steps, avx512_round);
    }
    if (std::strcmp(path_name, "avx2") == 0 && __builtin_cpu_supports("avx2")) {
        return probe<Avx2State>(4.0 * narrow_chains * steps, avx2_round);
    }
    if (std::strcmp(path_name, "sse2") == 0) {
        return probe<Sse2State>(2.0 * narrow_chains * steps, sse2_round);
    }
#else
    (void)path_name;
#endif
    return 0.0;
}
