#include "peak_probe.h"

#include <chrono>
#include <cstdint>
#include <cstring>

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
// and the 32 of AVX-512. a = a * x + y: each multiply waits for the chain's
// last add, and nothing can be reordered or fused (-ffp-contract=off), so the
// rate is the pipes' own.
constexpr int narrow_chains = 14;
constexpr int wide_chains = 24;

using Doubles2 = double __attribute__((vector_size(16)));
using Doubles4 = double __attribute__((vector_size(32)));
using Doubles8 = double __attribute__((vector_size(64)));

// One round of `Chains` chains of vectors V, kept in `state` between rounds.
// Written once; each caller below has its vector unit's target and inlines it
// whole (flatten), so the same lines become that unit's instructions.
template <class V, int Chains> void chains_round(void* state) {
    V* kept = static_cast<V*>(state);
    const V x = V{} + 0.9999999;
    const V y = V{} + 1e-7;
    V a[Chains];
    for (int j = 0; j < Chains; ++j) {
        a[j] = kept[j];
    }
    for (int n = 0; n < steps; ++n) {
#pragma GCC unroll 24 // every chain in its own register
        for (int j = 0; j < Chains; ++j) {
            a[j] = a[j] * x + y;
        }
    }
    for (int j = 0; j < Chains; ++j) {
        kept[j] = a[j];
    }
}

__attribute__((target("sse2"), flatten)) void sse2_round(void* state) {
    chains_round<Doubles2, narrow_chains>(state);
}

__attribute__((target("avx2"), flatten)) void avx2_round(void* state) {
    chains_round<Doubles4, narrow_chains>(state);
}

__attribute__((target("avx512f"), flatten)) void avx512_round(void* state) {
    chains_round<Doubles8, wide_chains>(state);
}

// Zeroed chains converge to y / (1 - x) and stay normal numbers.
template <class V, int Chains> double probe(void (*round)(void*)) {
    alignas(64) static V state[Chains];
    constexpr double doubles = sizeof(V) / sizeof(double);
    return best_rate(doubles * Chains * steps, round, state);
}
#endif

} // namespace

double measured_peak(const char* path_name) {
#if defined(__x86_64__)
    if (std::strcmp(path_name, "avx512") == 0 && __builtin_cpu_supports("avx512f")) {
        return probe<Doubles8, wide_chains>(avx512_round);
    }
    if (std::strcmp(path_name, "avx2") == 0 && __builtin_cpu_supports("avx2")) {
        return probe<Doubles4, narrow_chains>(avx2_round);
    }
    if (std::strcmp(path_name, "sse2") == 0) {
        return probe<Doubles2, narrow_chains>(sse2_round);
    }
#else
    (void)path_name;
#endif
    return 0.0;
}
