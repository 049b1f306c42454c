#pragma once

// The vectorised back-test, written once over a lane type `V` (lanes.hpp) and instantiated by one translation
// unit per instruction set (simd_sse2.cpp, simd_avx2.cpp, simd_avx512.cpp). Each lane carries one
// configuration through the steps of evaluate_config: its window sums, fills and results are the same
// single-precision operations on the same operands in the same order, with the branches turned into lane masks.
// Two things are arranged differently, with the same outcome: the comparison of the two averages is decided
// without dividing wherever that provably gives the kernel's answer (`crossing`), and the bar loop only records
// which lanes may fill on which bar, the fills themselves following afterwards, each lane's in bar order
// (`Lanes`, `replay_chunk`). A lane keeps only values its scalar counterpart computes; what is computed for lanes
// that do not need it is dropped by the masks.
//
// The parts, each in a header of this folder that includes those it builds on:
//   fills.hpp      positions and the fill of a bar, with its division-free trade return
//   windows.hpp    where the closes leaving each lane's windows lie, and the slides that load them
//   crossing.hpp   the comparison of the averages without dividing, its proof and its ratios
//   replay.hpp     the log of the bars with fills, and its replay in bar order
//   bar_loop.hpp   the loops over the bars of a group of vectors, and a group's records
//   classes.hpp    the grouping of the job's vectors into classes of ids with the same periods: the entry
//
// The including units are compiled for different instruction sets, so everything in this folder but this
// header's declarations has internal linkage: the linker keeps one copy of an inline function with external
// linkage for the whole program, and it might keep the AVX one. The period rule comes from periods_for, which
// is out of line for that reason.

#include <cstdint>

namespace vindrel::simd {

/// One contiguous run of configuration ids to evaluate over one series of at least 80 bars.
struct GridJob {
    const float* closes;
    const float* prefix;
    std::uint32_t n_bars;
    float capital_initial;
    float keep_after_fee;
    std::uint32_t first_id;
    std::uint32_t count;
    float* records;
};

/// Evaluates the job four lanes at a time with SSE2; every x86-64 CPU runs it.
void evaluate_grid_sse2(const GridJob& job);
/// Evaluates the job eight lanes at a time; only for CPUs with AVX2 and FMA.
void evaluate_grid_avx2(const GridJob& job);
/// Evaluates the job sixteen lanes at a time; only for CPUs with AVX-512F.
void evaluate_grid_avx512(const GridJob& job);

}  // namespace vindrel::simd
