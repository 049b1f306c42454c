#include <emmintrin.h>

#include "gpu/cpu/grid/classes.hpp"

namespace vindrel::simd {
namespace {

// Four lanes in SSE2, the x86-64 baseline. Masks are all-ones or all-zero float lanes.
struct Sse2Lanes {
    static constexpr std::size_t width = 4;
    using F = __m128;
    using I = __m128i;
    using M = __m128;

    static F splat(float x) { return _mm_set1_ps(x); }
    static F load(const float* p) { return _mm_load_ps(p); }
    static F loadu(const float* p) { return _mm_loadu_ps(p); }
    static I load_i(const std::int32_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(float* p, F v) { _mm_store_ps(p, v); }
    static I zero_i() { return _mm_setzero_si128(); }

    static F add(F a, F b) { return _mm_add_ps(a, b); }
    static F sub(F a, F b) { return _mm_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm_mul_ps(a, b); }
    static F div(F a, F b) { return _mm_div_ps(a, b); }

    // cmpleps, cmpltps and the swapped forms behind _mm_cmpge_ps and _mm_cmpgt_ps are ordered: NaN compares
    // false.
    static M le(F a, F b) { return _mm_cmple_ps(a, b); }
    static M ge(F a, F b) { return _mm_cmpge_ps(a, b); }
    static M gt(F a, F b) { return _mm_cmpgt_ps(a, b); }
    static M lt(F a, F b) { return _mm_cmplt_ps(a, b); }
    static M not_lt(F a, F b) { return _mm_cmpnlt_ps(a, b); }
    static M exceeds(F x, F r, F y) { return gt(mul(x, r), y); }
    static M gt_within(M m, F a, F b) { return both(m, gt(a, b)); }
    static M lt_within(M m, F a, F b) { return both(m, lt(a, b)); }

    static M both(M a, M b) { return _mm_and_ps(a, b); }
    static M but_not(M a, M b) { return _mm_andnot_ps(b, a); }
    static M flip(M a, M b) { return _mm_xor_ps(a, b); }
    static bool inside(M a, M b) { return _mm_movemask_ps(but_not(a, b)) == 0; }
    static std::uint32_t bits(M m) { return static_cast<std::uint32_t>(_mm_movemask_ps(m)); }
    static M from_bits(std::uint32_t b)
    {
        const __m128i lane = _mm_setr_epi32(1, 2, 4, 8);
        const __m128i set = _mm_and_si128(_mm_set1_epi32(static_cast<int>(b)), lane);
        return _mm_castsi128_ps(_mm_cmpeq_epi32(set, lane));
    }
    static M none() { return _mm_setzero_ps(); }
    static M all() { return _mm_castsi128_ps(_mm_set1_epi32(-1)); }
    static M lanes_below(std::size_t k)
    {
        return _mm_castsi128_ps(_mm_cmplt_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(static_cast<int>(k))));
    }
    static F select(M m, F a, F b) { return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b)); }
    static F cleared(M m, F a) { return _mm_andnot_ps(m, a); }
    static M choose(M m, M a, M b) { return select(m, a, b); }
    static F lanes_of(M m) { return m; }
    static F pick(F lanes, F a, F b) { return select(lanes, a, b); }

    static I count_where(I n, M m) { return _mm_sub_epi32(n, _mm_castps_si128(m)); }
    static M nonzero(I n) { return _mm_andnot_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(n, zero_i())), all()); }
    static M reached(I start, std::int32_t i)
    {
        return _mm_castsi128_ps(_mm_cmplt_epi32(start, _mm_set1_epi32(i + 1)));
    }

    // An unaligned load when every lane reads, else one lane at a time: only the lanes of m touch memory.
    static F load_lanes(F fallback, M m, const float* p)
    {
        const int reading = _mm_movemask_ps(m);
        if (reading == 0xF) {
            return _mm_loadu_ps(p);
        }
        return reading == 0 ? fallback : load_some_lanes(fallback, reading, p);
    }

    // Out of line: only the warm-up and the vectors whose periods wrap round come here.
    [[gnu::noinline]] static F load_some_lanes(F fallback, int reading, const float* p)
    {
        alignas(16) float lanes[width];
        _mm_store_ps(lanes, fallback);
        for (std::size_t k = 0; k < width; ++k) {
            if ((reading >> k & 1) != 0) {
                lanes[k] = p[k];
            }
        }
        return _mm_load_ps(lanes);
    }

    // Both halves convert exactly and the high one scales exactly, so the sum is the one rounding of the
    // unsigned value that static_cast<float> makes.
    static F to_float(I n)
    {
        const F high = _mm_cvtepi32_ps(_mm_srli_epi32(n, 16));
        const F low = _mm_cvtepi32_ps(_mm_and_si128(n, _mm_set1_epi32(0xFFFF)));
        return _mm_add_ps(_mm_mul_ps(high, _mm_set1_ps(65536.0F)), low);
    }
};

}  // namespace

void evaluate_grid_sse2(const GridJob& job)
{
    evaluate_grid<Sse2Lanes>(job);
}

}  // namespace vindrel::simd
