#pragma once

// Whether each lane's fast average lies above or below its slow one, decided without dividing wherever
// that provably gives the kernel's answer.

#include <cstdint>

#include "gpu/backtest.hpp"
#include "gpu/cpu/grid/job.hpp"
#include "gpu/cpu/grid/lanes.hpp"
#include "gpu/cpu/grid/windows.hpp"

namespace vindrel::simd {
namespace {

// The crossing as the fills need it: `above` holds the lanes whose fast average lies above their slow one,
// `not_below` those where it does not lie below (NaN among them).
template <LaneType V>
struct Crossing {
    typename V::M above;
    typename V::M not_below;
};

// The crossing as the kernel decides it, from the correctly rounded averages.
template <LaneType V>
Crossing<V> divided_crossing(const Windows<V>& w, const WindowSums<V>& sum)
{
    const typename V::F fast_sma = V::div(sum.fast, w.fast_len);
    const typename V::F slow_sma = V::div(sum.slow, w.slow_len);
    return {V::gt(fast_sma, slow_sma), V::not_lt(fast_sma, slow_sma)};
}

// The smallest slow window sum `crossing` decides without dividing: S / s stays a normal float for every s < 128.
constexpr float least_plain_slow_sum = 0x1p-119F;

// The same crossing, decided without dividing wherever the averages are far enough apart, which is almost
// everywhere. The kernel compares a = fl(F / f) with b = fl(S / s), where F and S are the window sums as it
// carries them (any floats: NaN, infinities, zeros, negatives and subnormals included), f < s are the periods
// and fl rounds to the nearest float. It enters only if a > b and exits only if a < b: equal averages, and
// NaN, do neither and leave the position as it was. Rounding is monotonic, so when F / f and S / s lie far
// enough apart their order is the order of a and b; only near-ties need the divisions.
//
// The argument serves the GPU kernel as well, whose devices may round a product either way. Each period pair
// has two float ratios (`crossing_ratios`) with
//     lo · f · (1 + 8u) <= s   and   hi · f · (1 − 8u) >= s,   where u = 2^-24.
// A product P of F and a ratio r stands for the exact x = F · r (a fused multiply-add compares it with S by the
// sign of fl(x − S), which rounding cannot change), or for x rounded to a neighbouring float either way, here to
// nearest, on a GPU perhaps down, or a result below 2^-126 flushed to zero: so for x in the normal range
// [2^-126, max], |P − x| < 2u·|x|; for 0 <= x < 2^-126, P <= 2^-126; for x > max, P >= max. The quotients are
// correctly rounded (on a GPU too), so a real y in the normal range rounds with |fl(y) − y| <= u·|y|.
// Let S >= 2^-119, and first let S be finite; then S / s > 2^-126 · 128/79 is normal and b lies within u·S/s.
//   above: P > S, with x = F · lo, proves a > b. F > 0, since the product exceeds S > 0. If F = +inf,
//     a = +inf > b. Otherwise x > S / (1 + 2u): an x below 2^-126 would give P <= 2^-126 < S, and an x beyond
//     max exceeds S anyway. So F / f = x / (lo·f) > S/s · (1 + 8u)/(1 + 2u): normal and finite, hence
//     a >= F/f · (1 − u) > S/s · (1 + 8u)(1 − u)/(1 + 2u) >= S/s · (1 + u) >= b, as
//     (1 + 8u)(1 − u) >= (1 + u)(1 + 2u).
//   below: P < S, with x = F · hi, proves a < b for F not NaN, and so does P <= S for S < max. If F <= 0
//     (−inf included), a <= 0 < b. If 0 < x < 2^-126, then F / f = x / (hi·f) < 2^-126, so a <= 2^-126 < b.
//     Otherwise x is normal (beyond max, P >= max could pass neither test) and x < P / (1 − 2u) <= S / (1 − 2u),
//     so F / f < S/s · (1 − 8u)/(1 − 2u); either F / f < 2^-126 and a <= 2^-126 < b, or
//     a <= F/f · (1 + u) < S/s · (1 − 8u)(1 + u)/(1 − 2u) <= S/s · (1 − u) <= b, as
//     (1 − 8u)(1 + u) <= (1 − u)(1 − 2u).
//   S = +inf: no product exceeds it, and P < +inf holds only for a finite F or −inf, where a < +inf = b.
// An S below 2^-119, or NaN, proves nothing. Every lane for which neither test holds (such an S, exact ties,
// near-ties, a NaN F) sends the vector to the true divisions, which then decide all its lanes as the kernel does.
// The two tests cannot both hold, as each proves its order.
//
// In general the tests are fl(F · lo) > S and fl(F · hi) < S, for lanes whose S is at least 2^-119. Where
// `slow_sums_stay_plain` has shown that every window sum stays finite and every slow one at least 2^-119 and at
// most 80 · 2^120 < max (SlowSums::plain), the test of S is left out and V::exceeds makes both tests: F · lo > S,
// and not F · hi > S.
enum class SlowSums { any, plain };

template <LaneType V, SlowSums sums = SlowSums::any>
Crossing<V> crossing(const Windows<V>& w, const WindowSums<V>& sum)
{
    Crossing<V> c;
    if constexpr (sums == SlowSums::plain) {
        c.above = V::exceeds(sum.fast, w.ratio_lo, sum.slow);
        c.not_below = V::exceeds(sum.fast, w.ratio_hi, sum.slow);
    } else {
        const typename V::M plain = V::ge(sum.slow, V::splat(least_plain_slow_sum));
        c.above = V::gt_within(plain, V::mul(sum.fast, w.ratio_lo), sum.slow);
        c.not_below = V::but_not(V::all(), V::lt_within(plain, V::mul(sum.fast, w.ratio_hi), sum.slow));
    }
    // A lane is decided when it is proven above or proven below, that is unless it is not below and not above.
    if (V::inside(c.not_below, c.above)) [[likely]] {
        return c;
    }
    return divided_crossing(w, sum);
}

// Whether every slow window sum the kernel carries over this series stays at least least_plain_slow_sum. It
// does when the closes lie in [m, M] with m > 0, the first 81 prefix sums are the closes' running float sums,
// and the sums' rounding errors cannot eat 30·m, the least exact sum of a slow window:
//   with u = 2^-24, the prefix sums up to bar 80 are off by at most u·M·(1 + 2 + ... + 80) <= 3240·u·M, so a
//   window's starting sum fl(P[s + 1] − P[1]) (P[1] is the first close, exact) is off by at most 3320·u·M;
//   each slide rounds twice, a sum of at most 81·M and one of at most 83·M while the error E stays <= M (so
//   |S| <= 80·M), together off by at most 164·u·M; over fewer than n slides E <= (3320 + 164·n)·u·M.
//   Every value rounded is at least S >= 30·m − E > 2^-119, a normal number, where |fl(x) − x| <= u·|x|
//   holds. The test below uses 4096 and 256, which also covers the rounding of the test in double precision,
//   and M <= 2^120 keeps 83·M finite.
// The fast window sums then stay finite too: each starts off by at most 2·3240·u·M + 81·u·M and drifts by at
// most 54·u·M a slide, so over the fewer than 2^16 bars the test allows they stay within 25·M < 2^125.
bool slow_sums_stay_plain(const GridJob& job)
{
    float least = 0x1p120F;
    float most = 0.0F;
    for (std::uint32_t i = 0; i < job.n_bars; ++i) {
        const float close = job.closes[i];
        if (!(close > 0.0F && close <= 0x1p120F)) {
            return false;
        }
        least = close < least ? close : least;
        most = close > most ? close : most;
    }
    if (job.prefix[0] != 0.0F) {
        return false;
    }
    for (std::uint32_t i = 1; i <= 81 && i <= job.n_bars; ++i) {
        if (job.prefix[i] != job.prefix[i - 1] + job.closes[i - 1]) {
            return false;
        }
    }
    const double error = (4096.0 + 256.0 * job.n_bars) * 0x1p-24 * most;
    return error <= most && 30.0 * least - error >= double{least_plain_slow_sum};
}

// The ratios `crossing` tests a period pair with, built from integers alone, so that no rounding enters them;
// the GPU kernel builds the same. With scaled = floor(slow · 2^20 / fast) and margin = floor(slow / (2 · fast)) + 1,
// so that 2 · margin · fast >= slow + 1, lo = (scaled − margin) · 2^-20 <= slow/fast − margin · 2^-20 and
// hi = (scaled + 1 + margin) · 2^-20 > slow/fast + margin · 2^-20 meet lo · fast · (1 + 8u) <= slow and
// hi · fast · (1 − 8u) >= slow, with 8u = 2^-21, since (slow − margin · fast · 2^-20)(1 + 2^-21) <= slow and
// (slow + margin · fast · 2^-20)(1 − 2^-21) >= slow. The integers stay below 2^24 (slow / fast <= 79 / 5 < 16),
// so converting them and scaling by 2^-20 is exact.
struct CrossingRatios {
    float lo;
    float hi;
};

CrossingRatios crossing_ratios(std::uint32_t fast, std::uint32_t slow)
{
    const std::uint32_t scaled = (slow << 20) / fast;
    const std::uint32_t margin = slow / (2 * fast) + 1;
    return {static_cast<float>(scaled - margin) * 0x1p-20F, static_cast<float>(scaled + 1 + margin) * 0x1p-20F};
}

// Periods, and so the ratios, repeat every `distinct_configs` ids: they are found once per job, for the ids
// 0 .. 99.
struct RatioTable {
    CrossingRatios of_residue[distinct_configs];
};

RatioTable ratio_table()
{
    RatioTable table;
    for (std::uint32_t id = 0; id < distinct_configs; ++id) {
        const Periods p = periods_for(id);
        table.of_residue[id] = crossing_ratios(p.fast, p.slow);
    }
    return table;
}

}  // namespace
}  // namespace vindrel::simd
