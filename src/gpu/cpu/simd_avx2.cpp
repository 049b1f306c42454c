// Compiled with -mavx2 -mfma; runs only after the dispatcher has checked the CPU for both.
#include <immintrin.h>

#include <array>
#include <bit>

#include "gpu/cpu/grid/classes.hpp"

namespace vindrel::simd {
namespace {

// The masks of the 256 sets of eight lanes, as all-ones and zero floats: lane k of entry b is set when bit k of b
// is.
struct alignas(32) LaneMask : std::array<float, 8> {};
constexpr std::array<LaneMask, 256> mask_of_bits = [] {
    std::array<LaneMask, 256> table{};
    for (std::size_t b = 0; b < 256; ++b) {
        for (std::size_t k = 0; k < 8; ++k) {
            table[b][k] = std::bit_cast<float>((b >> k & 1U) != 0 ? ~std::uint32_t{0} : std::uint32_t{0});
        }
    }
    return table;
}();

// Eight lanes in AVX2. A mask is a vector whose lanes' sign bits say which lanes it holds: every instruction
// that reads one (vblendvps, vmovmskps, vtestps, vmaskmovps) looks at the sign bits alone, so `exceeds` can hand
// on the sign of a fused multiply-add. count_where subtracts whole lanes, and cleared keeps the lanes outside
// them: their masks, from comparisons and from_bits, fill whole lanes with ones.
struct Avx2Lanes {
    static constexpr std::size_t width = 8;
    using F = __m256;
    using I = __m256i;
    using M = __m256;

    static F splat(float x) { return _mm256_set1_ps(x); }
    static F load(const float* p) { return _mm256_load_ps(p); }
    static F loadu(const float* p) { return _mm256_loadu_ps(p); }
    static I load_i(const std::int32_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
    static void store(float* p, F v) { _mm256_store_ps(p, v); }
    static I zero_i() { return _mm256_setzero_si256(); }

    static F add(F a, F b) { return _mm256_add_ps(a, b); }
    static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
    static F div(F a, F b) { return _mm256_div_ps(a, b); }

    // Ordered, quiet predicates: NaN compares false, as in C++.
    static M le(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
    static M ge(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
    static M gt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    static M lt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
    static M not_lt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_NLT_UQ); }
    // fl(y − x · r), in one rounding, has the sign of the exact y − x · r, and is +0 when that is 0 (y > 0).
    static M exceeds(F x, F r, F y) { return _mm256_fnmadd_ps(x, r, y); }
    static M gt_within(M m, F a, F b) { return both(m, gt(a, b)); }
    static M lt_within(M m, F a, F b) { return both(m, lt(a, b)); }

    static M both(M a, M b) { return _mm256_and_ps(a, b); }
    static M but_not(M a, M b) { return _mm256_andnot_ps(b, a); }
    static M flip(M a, M b) { return _mm256_xor_ps(a, b); }
    // vtestps: the carry flag says that no lane of a lies outside b.
    static bool inside(M a, M b) { return _mm256_testc_ps(b, a) != 0; }
    static std::uint32_t bits(M m) { return static_cast<std::uint32_t>(_mm256_movemask_ps(m)); }
    // One load from a table of the 256 masks.
    static M from_bits(std::uint32_t b) { return _mm256_load_ps(mask_of_bits[b & 0xFF].data()); }
    static M none() { return _mm256_setzero_ps(); }
    static M all() { return _mm256_castsi256_ps(_mm256_set1_epi32(-1)); }
    static M lanes_below(std::size_t k)
    {
        const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        return _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(k)), lane));
    }
    static F select(M m, F a, F b) { return _mm256_blendv_ps(b, a, m); }
    // Not a blend, which shares its ports with the multiplications and divisions of a fill.
    static F cleared(M m, F a) { return _mm256_andnot_ps(m, a); }
    static M choose(M m, M a, M b) { return select(m, a, b); }
    static F lanes_of(M m) { return m; }
    static F pick(F lanes, F a, F b) { return select(lanes, a, b); }

    static I count_where(I n, M m) { return _mm256_sub_epi32(n, _mm256_castps_si256(m)); }
    static M nonzero(I n) { return _mm256_andnot_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(n, zero_i())), all()); }
    static M reached(I start, std::int32_t i)
    {
        return _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(i + 1), start));
    }
    // vmaskmovps reads only the lanes of m and does not fault on the others.
    static F load_lanes(F fallback, M m, const float* p)
    {
        return _mm256_blendv_ps(fallback, _mm256_maskload_ps(p, _mm256_castps_si256(m)), m);
    }

    // Both halves convert exactly and the high one scales exactly, so the sum is the one rounding of the
    // unsigned value that static_cast<float> makes.
    static F to_float(I n)
    {
        const F high = _mm256_cvtepi32_ps(_mm256_srli_epi32(n, 16));
        const F low = _mm256_cvtepi32_ps(_mm256_and_si256(n, _mm256_set1_epi32(0xFFFF)));
        return _mm256_add_ps(_mm256_mul_ps(high, _mm256_set1_ps(65536.0F)), low);
    }
};

}  // namespace

void evaluate_grid_avx2(const GridJob& job)
{
    evaluate_grid<Avx2Lanes>(job);
}

}  // namespace vindrel::simd
