// Machine-specific paths, shared by both programs: the vector units a path
// may need, which of them this CPU runs, and the list of a program's paths
// that this CPU can run, narrowest first.
//
// A program's paths are records (one per vector unit, each exported by the
// file built for that unit); the run picks one record once and calls only
// through it.
#pragma once

#include <cstdint>

/// The x86-64 vector units a path may be built for, narrowest first
/// (avx512f: AVX-512F with AVX-512VL).
enum class VectorUnit { sse2, avx2, avx512f };
constexpr std::int32_t vector_unit_count = 3;

/// True when this CPU runs `unit`; always false off x86-64.
bool cpu_supports(VectorUnit unit);

/// One program's paths: the portable one, built everywhere, and one per vector
/// unit in VectorUnit order (null where it is not built).
template <class Path> struct VectorPaths {
    const Path* portable;
    const Path* by_unit[vector_unit_count];
};

/// The paths this CPU can run, narrowest first: the portable one always.
template <class Path> struct VectorPathList {
    const Path* paths[1 + vector_unit_count];
    std::int32_t count;
};

template <class Path> VectorPathList<Path> supported_paths(const VectorPaths<Path>& all) {
    VectorPathList<Path> list{{all.portable}, 1};
    for (std::int32_t unit = 0; unit < vector_unit_count; ++unit) {
        if (all.by_unit[unit] != nullptr && cpu_supports(static_cast<VectorUnit>(unit))) {
            list.paths[list.count++] = all.by_unit[unit];
        }
    }
    return list;
}

/// The widest path of `list`.
template <class Path> const Path& widest_path(const VectorPathList<Path>& list) {
    return *list.paths[list.count - 1];
}
