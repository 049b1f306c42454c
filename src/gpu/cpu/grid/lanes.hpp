#pragma once

// What the vectorised back-test asks of an instruction set: one type of static functions over `width` lanes at
// once, with F (floats), I (32-bit integers) and M (a lane mask), provided by each of simd_sse2.cpp,
// simd_avx2.cpp and simd_avx512.cpp.

#include <concepts>
#include <cstddef>
#include <cstdint>

namespace vindrel::simd {

/// The lane operations every instruction-set unit provides, each with the meaning its comment gives.
template <typename V>
concept LaneType = requires(float x, const float* p, float* out, const std::int32_t* ints, typename V::F a,
    typename V::F b, typename V::F c, typename V::I n, typename V::M m, typename V::M k, typename V::M l,
    std::uint32_t lane_bits, std::size_t count, std::int32_t bar) {
    requires std::same_as<decltype(V::width), const std::size_t>;

    // Broadcast, aligned loads and store, integer zeros.
    { V::splat(x) } -> std::same_as<typename V::F>;
    { V::load(p) } -> std::same_as<typename V::F>;
    { V::load_i(ints) } -> std::same_as<typename V::I>;
    V::store(out, a);
    { V::zero_i() } -> std::same_as<typename V::I>;
    // An unaligned load of every lane.
    { V::loadu(p) } -> std::same_as<typename V::F>;
    // p[k] in the lanes of m, the fallback a elsewhere; reads only those lanes.
    { V::load_lanes(a, m, p) } -> std::same_as<typename V::F>;

    // One correctly rounded IEEE operation each.
    { V::add(a, b) } -> std::same_as<typename V::F>;
    { V::sub(a, b) } -> std::same_as<typename V::F>;
    { V::mul(a, b) } -> std::same_as<typename V::F>;
    { V::div(a, b) } -> std::same_as<typename V::F>;

    // Ordered comparisons, false when either side is NaN, as in C++.
    { V::le(a, b) } -> std::same_as<typename V::M>;
    { V::ge(a, b) } -> std::same_as<typename V::M>;
    { V::gt(a, b) } -> std::same_as<typename V::M>;
    { V::lt(a, b) } -> std::same_as<typename V::M>;
    // The lanes where lt(a, b) is false.
    { V::not_lt(a, b) } -> std::same_as<typename V::M>;
    // For finite a, b and c, the lanes where a · b > c, the product rounded or exact (a fused multiply-add).
    { V::exceeds(a, b, c) } -> std::same_as<typename V::M>;
    // both(m, gt(a, b)) and both(m, lt(a, b)).
    { V::gt_within(m, a, b) } -> std::same_as<typename V::M>;
    { V::lt_within(m, a, b) } -> std::same_as<typename V::M>;

    // Mask logic: but_not(m, k) is m and not k, flip(m, k) m xor k.
    { V::both(m, k) } -> std::same_as<typename V::M>;
    { V::but_not(m, k) } -> std::same_as<typename V::M>;
    { V::flip(m, k) } -> std::same_as<typename V::M>;
    { V::none() } -> std::same_as<typename V::M>;
    { V::all() } -> std::same_as<typename V::M>;
    // Whether every lane of m is in k.
    { V::inside(m, k) } -> std::same_as<bool>;
    // The lanes of k in m, those of l elsewhere.
    { V::choose(m, k, l) } -> std::same_as<typename V::M>;
    // A mask as lane bits (bit k for lane k) and back.
    { V::bits(m) } -> std::same_as<std::uint32_t>;
    { V::from_bits(lane_bits) } -> std::same_as<typename V::M>;
    // The mask of lanes 0 .. count - 1.
    { V::lanes_below(count) } -> std::same_as<typename V::M>;

    // a in the lanes of m, b elsewhere.
    { V::select(m, a, b) } -> std::same_as<typename V::F>;
    // +0 in the lanes of m, a elsewhere, for m from comparisons and from_bits.
    { V::cleared(m, a) } -> std::same_as<typename V::F>;
    // m as a vector of all-ones and zero lanes; a choice by such a vector, its first operand where it is set.
    { V::lanes_of(m) } -> std::same_as<typename V::F>;
    { V::pick(c, a, b) } -> std::same_as<typename V::F>;

    // Adds 1 in the lanes of m, a mask made by comparisons and from_bits.
    { V::count_where(n, m) } -> std::same_as<typename V::I>;
    // The lanes where n is not 0.
    { V::nonzero(n) } -> std::same_as<typename V::M>;
    // The lanes whose start n is at most bar.
    { V::reached(n, bar) } -> std::same_as<typename V::M>;
    // An unsigned count as static_cast<float> rounds it.
    { V::to_float(n) } -> std::same_as<typename V::F>;
};

}  // namespace vindrel::simd
