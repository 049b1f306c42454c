// Compiled with -mavx512f; runs only after the dispatcher has checked the CPU for AVX-512F.
#include <immintrin.h>

#include "gpu/cpu/grid/classes.hpp"

namespace vindrel::simd {
namespace {

// Sixteen lanes in AVX-512F, with masks in mask registers.
struct Avx512Lanes {
    static constexpr std::size_t width = 16;
    using F = __m512;
    using I = __m512i;
    using M = __mmask16;

    static F splat(float x) { return _mm512_set1_ps(x); }
    static F load(const float* p) { return _mm512_load_ps(p); }
    static F loadu(const float* p) { return _mm512_loadu_ps(p); }
    static I load_i(const std::int32_t* p) { return _mm512_load_si512(p); }
    static void store(float* p, F v) { _mm512_store_ps(p, v); }
    static I zero_i() { return _mm512_setzero_si512(); }

    static F add(F a, F b) { return _mm512_add_ps(a, b); }
    static F sub(F a, F b) { return _mm512_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm512_mul_ps(a, b); }
    static F div(F a, F b) { return _mm512_div_ps(a, b); }

    // Ordered, quiet predicates: NaN compares false, as in C++.
    static M le(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_LE_OQ); }
    static M ge(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_GE_OQ); }
    static M gt(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
    static M lt(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ); }
    static M not_lt(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_NLT_UQ); }
    // A mask register comes from a compare either way, so the product is rounded first.
    static M exceeds(F x, F r, F y) { return gt(mul(x, r), y); }
    static M gt_within(M m, F a, F b) { return _mm512_mask_cmp_ps_mask(m, a, b, _CMP_GT_OQ); }
    static M lt_within(M m, F a, F b) { return _mm512_mask_cmp_ps_mask(m, a, b, _CMP_LT_OQ); }

    static M both(M a, M b) { return _kand_mask16(a, b); }
    static M but_not(M a, M b) { return _kandn_mask16(b, a); }
    static M flip(M a, M b) { return _kxor_mask16(a, b); }
    static bool inside(M a, M b) { return _kortestz_mask16_u8(but_not(a, b), but_not(a, b)) != 0; }
    static std::uint32_t bits(M m) { return m; }
    static M from_bits(std::uint32_t b) { return static_cast<M>(b); }
    static M none() { return 0; }
    static M all() { return 0xFFFF; }
    static M lanes_below(std::size_t k) { return static_cast<M>((1U << k) - 1); }
    static F select(M m, F a, F b) { return _mm512_mask_blend_ps(m, b, a); }
    static F cleared(M m, F a) { return _mm512_maskz_mov_ps(_knot_mask16(m), a); }
    static M choose(M m, M a, M b) { return _kor_mask16(_kand_mask16(m, a), _kandn_mask16(m, b)); }
    static F lanes_of(M m) { return _mm512_castsi512_ps(_mm512_maskz_set1_epi32(m, -1)); }
    // One bitwise instruction, (lanes & a) | (~lanes & b), with no mask register to hold.
    static F pick(F lanes, F a, F b)
    {
        // Operands (a, lanes, b): bit k of 0xE2 is the result for a = k >> 2, lanes = k >> 1 & 1, b = k & 1,
        // and a is the register the result replaces.
        return _mm512_castsi512_ps(_mm512_ternarylogic_epi32(
            _mm512_castps_si512(a), _mm512_castps_si512(lanes), _mm512_castps_si512(b), 0xE2));
    }

    static I count_where(I n, M m) { return _mm512_mask_add_epi32(n, m, n, _mm512_set1_epi32(1)); }
    static M nonzero(I n) { return _mm512_test_epi32_mask(n, n); }
    static M reached(I start, std::int32_t i) { return _mm512_cmple_epi32_mask(start, _mm512_set1_epi32(i)); }
    // Masked loads read only the lanes of m and do not fault on the others.
    static F load_lanes(F fallback, M m, const float* p) { return _mm512_mask_loadu_ps(fallback, m, p); }
    // The masked form with every lane set: the plain one starts from an undefined vector GCC 12 warns about.
    static F to_float(I n) { return _mm512_maskz_cvtepu32_ps(all(), n); }
};

}  // namespace

void evaluate_grid_avx512(const GridJob& job)
{
    evaluate_grid<Avx512Lanes>(job);
}

}  // namespace vindrel::simd
