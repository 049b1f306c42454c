#pragma once

// Whether each lane's fast average lies above or below its slow one, decided without dividing wherever
// that provably gives the kernel's answer.

#include <bit>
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
// Each period pair has two float ratios (`crossing_ratios`), checked exactly in double precision:
//     lo · f · (1 + 4u) <= s   and   hi · f · (1 − 4u) >= s,   where u = 2^-24.
// A real x whose magnitude lies in the normal range [2^-126, max] rounds with |fl(x) − x| <= u·|x|. Below, a
// product P = F · r stands for either fl(F · r) or the exact F · r (a fused multiply-add compares the latter
// with S by the sign of fl(F · r − S), which rounding cannot change); the arguments hold for both.
// Let S >= 2^-119, and first let S be finite; then S / s > 2^-126 · 128/79 is normal and b lies within u·S/s.
//   above: P > S, with P = F · lo, proves a > b. F > 0, since the product exceeds S > 0. If F = +inf,
//     a = +inf > b. Otherwise F · lo > S / (1 + u): a subnormal F · lo would round to at most 2^-126 < S, and
//     an F · lo beyond max exceeds S anyway. So F / f = F·lo / (lo·f) > S/s · (1 + 4u)/(1 + u): normal and
//     finite, hence a >= F/f · (1 − u) > S/s · (1 + 4u)(1 − u)/(1 + u) >= S/s · (1 + u) >= b, as
//     (1 + 4u)(1 − u) >= (1 + u)².
//   below: P <= S, with P = F · hi, proves a < b, for F not NaN (so does P < S, which also fails for NaN). If
//     F <= 0 (−inf included), a <= 0 < b. If F > 0 and F · hi < 2^-126, then F / f = F·hi / (hi·f) < 2^-126,
//     so a <= 2^-126 < b. Otherwise F · hi is normal (beyond max it could not be at most S) and
//     F · hi <= S / (1 − u), so F / f <= S/s · (1 − 4u)/(1 − u); either F / f < 2^-126 and a <= 2^-126 < b, or
//     a <= F/f · (1 + u) <= S/s · (1 − 4u)(1 + u)/(1 − u) < S/s · (1 − u) <= b, as (1 − 4u)(1 + u) < (1 − u)².
//   S = +inf: no product exceeds it, and fl(F · hi) < +inf holds only for a finite F or −inf, where
//     a < +inf = b.
// An S below 2^-119, or NaN, proves nothing. Every lane for which neither test holds (such an S, exact ties,
// near-ties, a NaN F) sends the vector to the true divisions, which then decide all its lanes as the kernel does.
// The two tests cannot both hold, as each proves its order.
//
// In general the tests are fl(F · lo) > S and fl(F · hi) < S, for lanes whose S is at least 2^-119. Where
// `slow_sums_stay_plain` has shown that every window sum stays finite and every slow one at least 2^-119
// (SlowSums::plain), the test of S is left out and V::exceeds makes both tests: F · lo > S, and not F · hi > S.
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

// The ratios `crossing` tests a period pair with: lo the largest float with lo · fast · (1 + 2^-22) <= slow,
// hi the smallest with hi · fast · (1 − 2^-22) >= slow. The products are exact in double precision: a float has
// 24 significant bits, a fast period of at most 24 adds 5 and the factor 1 ± 2^-22 spreads them over at most 52.
// The search steps one float at a time from slow / fast, a positive normal number, by its bit pattern.
struct CrossingRatios {
    float lo;
    float hi;
};

CrossingRatios crossing_ratios(std::uint32_t fast, std::uint32_t slow)
{
    const auto f = static_cast<double>(fast);
    const auto s = static_cast<double>(slow);
    const auto step = [](float x, std::int32_t by) {
        return std::bit_cast<float>(std::bit_cast<std::uint32_t>(x) + static_cast<std::uint32_t>(by));
    };
    const float nearest = static_cast<float>(slow) / static_cast<float>(fast);
    CrossingRatios r{nearest, nearest};
    while (!(static_cast<double>(r.lo) * f * (1.0 + 0x1p-22) <= s)) {
        r.lo = step(r.lo, -1);
    }
    while (!(static_cast<double>(r.hi) * f * (1.0 - 0x1p-22) >= s)) {
        r.hi = step(r.hi, 1);
    }
    return r;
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
