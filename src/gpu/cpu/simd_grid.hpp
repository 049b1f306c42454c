#pragma once

// The vectorised back-test, written once over a lane type `V` and instantiated by one translation unit per
// instruction set (simd_sse2.cpp, simd_avx2.cpp, simd_avx512.cpp). Each lane carries one
// configuration through the steps of evaluate_config: its window sums, fills and results are the same
// single-precision operations on the same operands in the same order, with the branches turned into lane masks.
// Two things are arranged differently, with the same outcome: the comparison of the two averages is decided
// without dividing wherever that provably gives the kernel's answer (`crossing`), and the bar loop only records
// which lanes may fill on which bar, the fills themselves following afterwards, each lane's in bar order
// (`Lanes`, `replay_chunk`). A lane keeps only values its scalar counterpart computes; what is computed for lanes
// that do not need it is dropped by the masks.
//
// The including units are compiled for different instruction sets, so everything here but the declarations of
// the three entry points has internal linkage: the linker keeps one copy of an inline function with external
// linkage for the whole program, and it might keep the AVX one. The period rule comes from periods_for, which
// is out of line for that reason.
//
// A lane type provides, for `width` lanes at once, F (floats), I (32-bit integers) and M (a lane mask), and:
//   splat, load, load_i, store, zero_i          broadcast, aligned loads and store, integer zeros
//   loadu(p)                                    an unaligned load of every lane
//   load_lanes(fallback, m, p)                  p[k] in the lanes of m, fallback elsewhere; reads only those
//   add, sub, mul, div                          one correctly rounded IEEE operation each
//   le, ge, gt, lt                              ordered comparisons, false when either side is NaN, as in C++
//   not_lt(a, b)                                the lanes where lt(a, b) is false
//   exceeds(x, r, y)                            for finite x, r and y, the lanes where x · r > y, the product
//                                               rounded or exact (a fused multiply-add)
//   gt_within(m, a, b), lt_within(m, a, b)      both(m, gt(a, b)) and both(m, lt(a, b))
//   both, but_not, flip, none, all              mask logic; but_not(a, b) is a and not b, flip(a, b) a xor b
//   inside(a, b)                                whether every lane of a is in b
//   choose(m, a, b)                             the lanes of a in m, those of b elsewhere
//   bits(m), from_bits(b)                       a mask as lane bits (bit k for lane k) and back
//   lanes_below(k)                              the mask of lanes 0 .. k - 1
//   select(m, a, b)                             a in the lanes of m, b elsewhere
//   cleared(m, a)                               +0 in the lanes of m, a elsewhere, for m from comparisons and
//                                               from_bits
//   lanes_of(m), pick(l, a, b)                  m as a vector of all-ones and zero lanes; select by such a vector
//   count_where(n, m), nonzero(n)               adds 1 in the lanes of m, a mask made by comparisons and
//                                               from_bits; lanes where n is not 0
//   reached(start, i)                           lanes whose start <= i
//   to_float(n)                                 an unsigned count as static_cast<float> rounds it

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <tuple>
#include <utility>

#include "gpu/backtest.hpp"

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

namespace {

template <typename V>
struct Positions {
    typename V::F cash;
    typename V::F qty;
    typename V::F entry_price;
    typename V::I trades;
    typename V::I wins;
};

// Buys with the whole cash in the lanes of `entering` that pass the kernel's entry test (qty <= 0, cash > 0)
// and sells the whole position in the lanes of `leaving` that pass its exit test (qty > 0), each lane at its
// lane of `price`, leaving those flat; both masks come from from_bits and comparisons. Only the entry divides:
// the kernel's trade return fl(fl(sale / den) − 1) · 100, with den = fl(qty · entry_price), matters only
// through its sign, and that is decided without dividing:
//   the kernel computes it only where entry_price > 0, and there, as qty > 0, den is positive, +inf or +0 (by
//   underflow), never NaN or −0. fl(q − 1) · 100 > 0 exactly when the float q > 1 (any q > 1 is at least
//   1 + 2^-23, so q − 1 is at least 2^-23 and ×100 stays positive; NaN fails both). fl(x) > 1 exactly when the
//   real x > 1 + 2^-24, the tie at 1 + 2^-24 rounding to even, down to 1. For a finite den > 0,
//   den < den · (1 + 2^-24) < the next float above den, since den · 2^-24 is less than den's ulp (for
//   subnormals too); so the float sale exceeds den · (1 + 2^-24), that is sale / den > 1 + 2^-24, exactly when
//   sale > den. The other values agree with sale > den as well: den = +0 gives +inf (a win) exactly when
//   sale > 0, and NaN or −inf otherwise; den = +inf gives 0 or NaN, and no sale exceeds +inf; a NaN sale fails
//   both.
template <typename V>
void fill(Positions<V>& s, typename V::M entering, typename V::M leaving, typename V::F price, typename V::F keep)
{
    using F = typename V::F;
    const F zero = V::splat(0.0F);
    entering = V::both(entering, V::both(V::le(s.qty, zero), V::gt(s.cash, zero)));
    leaving = V::both(leaving, V::gt(s.qty, zero));
    const F sale = V::mul(V::mul(s.qty, price), keep);
    const auto won = V::gt_within(V::gt_within(leaving, s.entry_price, zero), sale, V::mul(s.qty, s.entry_price));

    s.trades = V::count_where(s.trades, leaving);
    s.wins = V::count_where(s.wins, won);
    s.qty = V::cleared(leaving, V::select(entering, V::div(V::mul(s.cash, keep), price), s.qty));
    s.cash = V::cleared(entering, V::select(leaving, sale, s.cash));
    s.entry_price = V::select(entering, price, V::cleared(leaving, s.entry_price));
}

// Where the closes leaving one kind of window lie. Lane k holds the k-th highest id of its vector, so from lane
// to lane the period falls by one and the leaving closes sit side by side in the series, except across the one
// place where the period rule wraps round: the lanes before it form the first run, the others the second.
// Lane k of a run reads bar next + offset + k, so each run is one load instead of a gather. Where the period
// rises by a whole cycle across the wrap, as everywhere but across the largest id, the second run starts a
// cycle before the first.
template <typename V>
struct Departures {
    typename V::M first_run;
    typename V::M second_run;
    typename V::F first_lanes;  // first_run as a vector
    std::int32_t first_offset;
    std::int32_t second_offset;  // the first run's when there is no wrap
    // Where each run's load starts for bar 0, as an address: it lies before the series, where a pointer may
    // not point. A run's load for bar `next` starts `next` floats further on.
    std::uintptr_t first_base;
    std::uintptr_t second_base;
    bool one_run;  // no wrap: the second run is empty

    static const float* run_start(std::uintptr_t base, std::uint32_t next)
    {
        return reinterpret_cast<const float*>(base + std::uintptr_t{next} * sizeof(float));
    }
};

template <typename V>
Departures<V> departures(const float* closes, const std::uint32_t (&periods)[V::width])
{
    // Lane k reads bar next - period, that is next + offset + k with offset = -(period + k), the same across a
    // run.
    const auto offset = [&](std::size_t k) { return -static_cast<std::int32_t>(periods[k] + k); };
    const auto base = [&](std::int32_t run_offset) {
        return reinterpret_cast<std::uintptr_t>(closes) + static_cast<std::uintptr_t>(run_offset) * sizeof(float);
    };
    std::size_t split = 1;
    while (split < V::width && offset(split) == offset(0)) {
        ++split;
    }
    const typename V::M first_run = V::lanes_below(split);
    const std::int32_t second_offset = split < V::width ? offset(split) : offset(0);
    return {first_run, V::but_not(V::all(), first_run), V::lanes_of(first_run), offset(0), second_offset,
        base(offset(0)), base(second_offset), split == V::width};
}

// The close leaving each lane's window when it slides on to bar `next`, read only for the lanes in `active`:
// masked loads, which read nothing outside the lanes they load.
template <typename V>
typename V::F departing(const Departures<V>& d, std::uint32_t next, typename V::M active)
{
    const typename V::F first
        = V::load_lanes(V::splat(0.0F), V::both(d.first_run, active), d.run_start(d.first_base, next));
    if (d.one_run) {
        return first;
    }
    return V::load_lanes(first, V::both(d.second_run, active), d.run_start(d.second_base, next));
}

// The same for every lane, for a bar whose runs lie whole inside the series (`full_loads_inside`): each run is
// loaded in full and the two blended, which is cheaper than masked loads. `cycle` is 0 without a wrap, when one
// load serves, and otherwise the period's cycle, which the second run must start before the first (`regular`):
// known when compiling, it costs no register.
template <typename V, std::uint32_t cycle>
typename V::F departing_all(const Departures<V>& d, std::uint32_t next)
{
    const float* first = d.run_start(d.first_base, next);
    if constexpr (cycle != 0) {
        return V::pick(d.first_lanes, V::loadu(first), V::loadu(first - cycle));
    } else {
        return V::loadu(first);
    }
}

// Whether the runs suit departing_all<V, cycle>: no wrap, or one whose second run starts a cycle before the
// first.
template <typename V>
bool regular(const Departures<V>& d, std::uint32_t cycle)
{
    return d.one_run || d.second_offset == d.first_offset - static_cast<std::int32_t>(cycle);
}

// The bars i (sliding on to next = i + 1) for which the loads of departing_all<V, cycle> lie inside a series of
// n bars, narrowing [begin, end): next + offset >= 0 and next + offset + width - 1 <= n - 1 for the first run's
// offset and, with a cycle, for the offset a cycle before it, which is read whether the runs wrap or not.
template <typename V>
void full_loads_inside(
    const Departures<V>& d, std::uint32_t cycle, std::uint32_t n, std::int64_t& begin, std::int64_t& end)
{
    const std::int64_t first = d.first_offset;
    for (const std::int64_t offset : {first, first - std::int64_t{cycle}}) {
        begin = -offset - 1 > begin ? -offset - 1 : begin;
        const std::int64_t past = std::int64_t{n} - static_cast<std::int64_t>(V::width) - offset;
        end = past < end ? past : end;
    }
}

// The two running window sums of every lane.
template <typename V>
struct WindowSums {
    typename V::F fast;
    typename V::F slow;
};

// What sliding a vector's windows and comparing their averages needs; it stays as it is.
template <typename V>
struct Windows {
    typename V::F fast_len;
    typename V::F slow_len;
    typename V::F ratio_lo;  // see `crossing`
    typename V::F ratio_hi;
    Departures<V> fast_out;
    Departures<V> slow_out;
    typename V::I start;        // slow: the first bar the lane trades on
    std::uint32_t first_start;  // the smallest start of the vector
    std::uint32_t last_start;   // the largest
};

// Moves every active lane's windows on to bar i + 1: add its close, then subtract the one that leaves. Always
// inlined: out of line, the window sums would go through memory on every bar.
template <typename V>
[[gnu::always_inline]] inline void slide_active(
    const Windows<V>& w, WindowSums<V>& sum, const float* closes, std::uint32_t i, typename V::M active)
{
    const std::uint32_t next = i + 1;
    const typename V::F arriving = V::splat(closes[next]);
    const typename V::F fast = V::sub(V::add(sum.fast, arriving), departing(w.fast_out, next, active));
    const typename V::F slow = V::sub(V::add(sum.slow, arriving), departing(w.slow_out, next, active));
    sum.fast = V::select(active, fast, sum.fast);
    sum.slow = V::select(active, slow, sum.slow);
}

// The same for every lane.
template <typename V, std::uint32_t fast_cycle, std::uint32_t slow_cycle>
void slide(const Windows<V>& w, WindowSums<V>& sum, const float* closes, std::uint32_t i)
{
    const std::uint32_t next = i + 1;
    const typename V::F arriving = V::splat(closes[next]);
    sum.fast = V::sub(V::add(sum.fast, arriving), departing_all<V, fast_cycle>(w.fast_out, next));
    sum.slow = V::sub(V::add(sum.slow, arriving), departing_all<V, slow_cycle>(w.slow_out, next));
}

// The crossing as the fills need it: `above` holds the lanes whose fast average lies above their slow one,
// `not_below` those where it does not lie below (NaN among them).
template <typename V>
struct Crossing {
    typename V::M above;
    typename V::M not_below;
};

// The crossing as the kernel decides it, from the correctly rounded averages.
template <typename V>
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

template <typename V, SlowSums sums = SlowSums::any>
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

// The lanes that hold a position as far as the crossings tell, kept from them alone so that no bar waits on a
// fill's arithmetic; `fill` then applies the kernel's exact tests. A lane outside `holding` fails the exit test
// (qty > 0) and may pass the entry test (qty <= 0 and cash > 0); a lane inside fails the entry test and may pass
// the exit test. So at the start (qty = 0), and so after every bar. A lane outside fills when its fast average
// lies above, and moves inside: it buys, and then fails the entry test as its cash is gone, or it fails the
// entry test and keeps its values. A lane inside fills when its fast average lies below, and moves outside: it
// sells, and then holds nothing, or it fails the exit test and keeps its values. Other lanes keep their values
// and their side. Returns the lanes that fill and moves them across.
template <typename V>
typename V::M next_fills(typename V::M& holding, const Crossing<V>& c)
{
    const typename V::M next = V::choose(holding, c.not_below, c.above);
    const typename V::M fills = V::flip(next, holding);
    holding = next;
    return fills;
}

// Bars the loops run between two replays of the fills: the logs take an entry for each.
constexpr std::size_t block_bars = 1024;

// Log entries that one step of a replay takes together.
constexpr std::size_t chunk_fills = 4;

// A bar on which some lane of a vector fills, and the lanes' bits (as `next_fills` returns them). Two 32-bit
// words, not one 64-bit integer: that is the type of the windows' addresses (std::uintptr_t), and the bar loop
// would have to load those again after every store of one.
struct Logged {
    std::uint32_t bar;
    std::uint32_t fills;
};

// One vector of configurations on its way through the bars. `log` holds the bars on which some lane fills
// since the last replay, in bar order. The bar loop only records them: the fills' arithmetic, and the division
// it needs, runs afterwards in `replay`, off the loop's path, and the loop has no branch that depends on the
// prices. `replayed` is `holding` as of the last bar replayed. The log has room for a last chunk completed with
// entries that fill nothing.
template <typename V>
struct Lanes {
    Windows<V> w;
    WindowSums<V> sum;
    Positions<V> s;
    typename V::M holding;
    typename V::M replayed;
    std::size_t logged;
    Logged log[block_bars + chunk_fills];
};

// Notes bar i's fills, writing every bar and keeping only those with a fill, so that no branch is taken.
inline void record(Logged* log, std::size_t& logged, std::uint32_t bar, std::uint32_t fills)
{
    log[logged] = {bar, fills};
    logged += fills != 0 ? 1 : 0;
}

// Calls body(0), body(1), ..., body(G - 1), written out one after the other.
template <std::size_t G, typename Body>
void for_each_vector(Body&& body)
{
    [&]<std::size_t... g>(std::index_sequence<g...>) { (body(g), ...); }(std::make_index_sequence<G>{});
}

// What the bar loops change of a group: its window sums, sides and log lengths.
template <typename V, std::size_t G>
struct Carried {
    WindowSums<V> sum[G];
    typename V::M holding[G];
    std::size_t logged[G];
};

// Calls body with a copy of what the bar loops change, which then stays in registers, and stores it back.
template <typename V, std::size_t G, typename Body>
void with_carried(Lanes<V> (&group)[G], Body&& body)
{
    Carried<V, G> c;
    for_each_vector<G>([&](std::size_t g) {
        c.sum[g] = group[g].sum;
        c.holding[g] = group[g].holding;
        c.logged[g] = group[g].logged;
    });
    body(c);
    for_each_vector<G>([&](std::size_t g) {
        group[g].sum = c.sum[g];
        group[g].holding = c.holding[g];
        group[g].logged = c.logged[g];
    });
}

// Bars begin .. end - 1 (end < n) of the group, lane by lane: only lanes whose start has been reached trade
// and slide, and the departing closes come from masked loads. For the warm-up, and for the few bars at either
// end where a run's full load would reach outside the series. The vectors go side by side, as in trade_bars.
template <typename V, std::size_t G, SlowSums sums>
void step_lanes(Lanes<V> (&group)[G], const float* closes, std::uint32_t begin, std::uint32_t end)
{
    with_carried(group, [&](Carried<V, G>& c) {
        for (std::uint32_t i = begin; i < end; ++i) {
            typename V::M fills[G];
            for_each_vector<G>([&](std::size_t g) {
                const Windows<V>& w = group[g].w;
                const auto active = V::reached(w.start, static_cast<std::int32_t>(i));
                typename V::M moved = c.holding[g];
                fills[g] = V::both(active, next_fills(moved, crossing<V, sums>(w, c.sum[g])));
                c.holding[g] = V::flip(c.holding[g], fills[g]);
                slide_active(w, c.sum[g], closes, i, active);
            });
            for_each_vector<G>([&](std::size_t g) { record(group[g].log, c.logged[g], i, V::bits(fills[g])); });
        }
    });
}

// Bars begin .. end - 1 for every lane of the group, sliding on after each (end < n). The vectors go through
// the bars side by side, so that their chains of window sums, each waiting on the previous bar's, overlap. The
// loop works on copies, which stay in registers; a vector without a wrap has an empty second run.
template <typename V, std::size_t G, SlowSums sums, std::uint32_t fast_cycle, std::uint32_t slow_cycle>
void trade_bars(Lanes<V> (&group)[G], const float* closes, std::uint32_t begin, std::uint32_t end)
{
    with_carried(group, [&](Carried<V, G>& c) {
        typename V::M held[G];
        const auto bar = [&](std::uint32_t i, typename V::M (&from)[G], typename V::M (&to)[G]) {
            for_each_vector<G>([&](std::size_t g) {
                const Crossing<V> crossed = crossing<V, sums>(group[g].w, c.sum[g]);
                to[g] = V::choose(from[g], crossed.not_below, crossed.above);
            });
            for_each_vector<G>(
                [&](std::size_t g) { slide<V, fast_cycle, slow_cycle>(group[g].w, c.sum[g], closes, i); });
            for_each_vector<G>(
                [&](std::size_t g) { record(group[g].log, c.logged[g], i, V::bits(V::flip(to[g], from[g]))); });
        };
        const std::uint32_t paired_end = end - (end - begin) % 2;
        for (std::uint32_t i = begin; i != paired_end; i += 2) {
            bar(i, c.holding, held);
            bar(i + 1, held, c.holding);
        }
        if (paired_end != end) {
            bar(paired_end, c.holding, held);
            for_each_vector<G>([&](std::size_t g) { c.holding[g] = held[g]; });
        }
    });
}

// The cycles a group's loop reads second runs at: a kind's cycle where some vector of the group wraps that
// kind, and 0 where none does (the loop reads every vector of the group alike); and whether every wrap is
// `regular`, without which the group goes lane by lane.
struct GroupCycles {
    std::uint32_t fast;
    std::uint32_t slow;
    bool regular;
};

template <typename V, std::size_t G>
GroupCycles group_cycles(const Lanes<V> (&group)[G])
{
    GroupCycles cycles{0, 0, true};
    for (const Lanes<V>& v : group) {
        cycles.fast = v.w.fast_out.one_run ? cycles.fast : fast_period_cycle;
        cycles.slow = v.w.slow_out.one_run ? cycles.slow : slow_period_cycle;
        cycles.regular = cycles.regular && regular(v.w.fast_out, fast_period_cycle)
            && regular(v.w.slow_out, slow_period_cycle);
    }
    return cycles;
}

// The same, with the loop for the group's cycles, which must be regular.
template <typename V, std::size_t G, SlowSums sums>
void trade_bars(
    Lanes<V> (&group)[G], const float* closes, const GroupCycles& cycles, std::uint32_t begin, std::uint32_t end)
{
    constexpr std::uint32_t fast = fast_period_cycle;
    constexpr std::uint32_t slow = slow_period_cycle;
    if (cycles.fast != 0) {
        if (cycles.slow != 0) {
            trade_bars<V, G, sums, fast, slow>(group, closes, begin, end);
        } else {
            trade_bars<V, G, sums, fast, 0>(group, closes, begin, end);
        }
    } else if (cycles.slow != 0) {
        trade_bars<V, G, sums, 0, slow>(group, closes, begin, end);
    } else {
        trade_bars<V, G, sums, 0, 0>(group, closes, begin, end);
    }
}

// Applies log entries k .. k + chunk_fills - 1 to the positions: lanes outside `held` enter, lanes inside leave,
// and all of them change sides. Lanes do not depend on one another, so one fill takes each lane's first entry
// among them, each lane at the close of its own entry's bar, the next fill takes the second entries, and so on:
// every lane still meets its own fills in bar order, with the operands that one fill per entry would give it. On
// the generated series a lane fills about once in 100 bars and a vector's entries lie about 18 bars apart: one
// chunk in 14 needs a second fill, and the replay takes 15,567 fills instead of 56,529.
template <typename V>
[[gnu::always_inline]] inline void replay_chunk(Positions<V>& s, typename V::M& held, const Logged* log,
    std::size_t k, const float* closes, typename V::F keep)
{
    std::uint32_t bits[chunk_fills];
    typename V::F price_of[chunk_fills];
    for (std::size_t j = 0; j < chunk_fills; ++j) {
        bits[j] = log[k + j].fills;
        price_of[j] = V::splat(closes[log[k + j].bar]);
    }
    std::uint32_t left = 0;
    do {
        std::uint32_t taken = 0;
        typename V::F price = price_of[0];
        left = 0;
        for (std::size_t j = 0; j < chunk_fills; ++j) {
            const std::uint32_t first = bits[j] & ~taken;
            taken |= first;
            bits[j] &= ~first;
            left |= bits[j];
            price = V::select(V::from_bits(first), price_of[j], price);
        }
        const typename V::M fills = V::from_bits(taken);
        fill(s, V::but_not(fills, held), V::both(fills, held), price, keep);
        held = V::flip(held, fills);
    } while (left != 0);
}

// Applies the recorded fills of every vector of the group, each in bar order, and empties the logs. The
// vectors' chunks are interleaved: each fill waits on its division, and those of different vectors overlap. The
// positions are worked on as copies, which stay in registers.
template <typename V, std::size_t G>
void replay(Lanes<V> (&group)[G], const float* closes, typename V::F keep)
{
    Positions<V> s[G];
    typename V::M held[G];
    std::size_t common = SIZE_MAX;
    for_each_vector<G>([&](std::size_t g) {
        Lanes<V>& v = group[g];
        s[g] = v.s;
        held[g] = v.replayed;
        std::fill(v.log + v.logged, v.log + v.logged + chunk_fills, Logged{0, 0});
        v.logged = (v.logged + chunk_fills - 1) / chunk_fills * chunk_fills;
        common = std::min(common, v.logged);
    });
    for (std::size_t k = 0; k < common; k += chunk_fills) {
        for_each_vector<G>([&](std::size_t g) { replay_chunk(s[g], held[g], group[g].log, k, closes, keep); });
    }
    for_each_vector<G>([&](std::size_t g) {
        for (std::size_t k = common; k < group[g].logged; k += chunk_fills) {
            replay_chunk(s[g], held[g], group[g].log, k, closes, keep);
        }
        group[g].s = s[g];
        group[g].replayed = held[g];
        group[g].logged = 0;
    });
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

// Periods of the ids first_id + width - 1 down to first_id in lanes 0 to width - 1 (ids wrap like the kernel's
// unsigned ids), and their starting window sums in `sum`.
template <typename V>
Windows<V> open_windows(const GridJob& job, const RatioTable& ratios, std::uint32_t first_id, WindowSums<V>& sum)
{
    // Departures needs at most one wrap of each period across a vector.
    static_assert(V::width <= fast_period_cycle && V::width <= slow_period_cycle);
    alignas(64) float fast_sum[V::width];
    alignas(64) float slow_sum[V::width];
    alignas(64) float fast_len[V::width];
    alignas(64) float slow_len[V::width];
    alignas(64) float ratio_lo[V::width];
    alignas(64) float ratio_hi[V::width];
    alignas(64) std::int32_t start[V::width];
    std::uint32_t fast_periods[V::width];
    std::uint32_t slow_periods[V::width];
    std::uint32_t first_start = UINT32_MAX;
    std::uint32_t last_start = 0;
    for (std::size_t k = 0; k < V::width; ++k) {
        const std::uint32_t id = first_id + static_cast<std::uint32_t>(V::width - 1 - k);
        const auto [fast, slow] = periods_for(id);
        fast_sum[k] = job.prefix[slow + 1] - job.prefix[slow + 1 - fast];
        slow_sum[k] = job.prefix[slow + 1] - job.prefix[1];
        fast_len[k] = static_cast<float>(fast);
        slow_len[k] = static_cast<float>(slow);
        ratio_lo[k] = ratios.of_residue[id % distinct_configs].lo;
        ratio_hi[k] = ratios.of_residue[id % distinct_configs].hi;
        start[k] = static_cast<std::int32_t>(slow);
        fast_periods[k] = fast;
        slow_periods[k] = slow;
        first_start = slow < first_start ? slow : first_start;
        last_start = slow > last_start ? slow : last_start;
    }
    sum = {V::load(fast_sum), V::load(slow_sum)};
    return {V::load(fast_len), V::load(slow_len), V::load(ratio_lo), V::load(ratio_hi),
        departures<V>(job.closes, fast_periods), departures<V>(job.closes, slow_periods), V::load_i(start),
        first_start, last_start};
}

// A vector's windows as they open at the first bar, and their sums there.
template <typename V>
struct Opened {
    Windows<V> w;
    WindowSums<V> sum;
};

// Vectors that go through the bars side by side.
constexpr std::size_t group_vectors = 2;

// Where a group's vectors lie in the job, and how their windows open: vector g holds the ids
// first_id + offset[g] + width - 1 down to first_id + offset[g]. Only the first `stored` vectors are written, and
// only their ids inside the job: a group short of vectors repeats its last.
template <typename V, std::size_t G>
struct GroupPlace {
    std::uint32_t offset[G];
    const Opened<V>* opened[G];
    std::size_t stored;
};

// The records of the group's ids.
template <typename V, std::size_t G, SlowSums sums>
void evaluate_group(const GridJob& job, const GroupPlace<V, G>& place)
{
    using F = typename V::F;
    const F zero = V::splat(0.0F);
    const F hundred = V::splat(100.0F);
    const F keep = V::splat(job.keep_after_fee);
    const std::uint32_t n = job.n_bars;
    Lanes<V> group[G];
    std::uint32_t first_start = UINT32_MAX;
    std::uint32_t last_start = 0;
    for (std::size_t g = 0; g < G; ++g) {
        Lanes<V>& v = group[g];
        v.w = place.opened[g]->w;
        v.sum = place.opened[g]->sum;
        v.s = {V::splat(job.capital_initial), zero, zero, V::zero_i(), V::zero_i()};
        v.holding = V::none();
        v.replayed = V::none();
        v.logged = 0;
        first_start = v.w.first_start < first_start ? v.w.first_start : first_start;
        last_start = v.w.last_start > last_start ? v.w.last_start : last_start;
    }

    // Bars from each vector's first start to the group's last, where some lanes still warm up (every slow
    // period is below 80 <= n), and those where some run's full load would reach outside the series go lane by
    // lane; the others go whole. The last bar, after which the windows stay, comes last. The fills are replayed
    // whenever the logs are full, and at the end.
    std::int64_t whole_begin = last_start;
    std::int64_t whole_end = std::int64_t{n} - 1;
    const GroupCycles cycles = group_cycles(group);
    for (const Lanes<V>& v : group) {
        full_loads_inside(v.w.fast_out, cycles.fast, n, whole_begin, whole_end);
        full_loads_inside(v.w.slow_out, cycles.slow, n, whole_begin, whole_end);
    }
    whole_begin = whole_begin < std::int64_t{n} - 1 ? whole_begin : std::int64_t{n} - 1;
    whole_end = whole_end > whole_begin ? whole_end : whole_begin;
    std::size_t room = block_bars;
    const auto make_room = [&] {
        if (room == 0) {
            replay(group, job.closes, keep);
            room = block_bars;
        }
    };
    const auto in_blocks = [&](std::uint32_t begin, std::uint32_t end, auto&& step) {
        for (std::uint32_t i = begin; i < end;) {
            make_room();
            const std::uint32_t stop = end - i > room ? i + static_cast<std::uint32_t>(room) : end;
            step(i, stop);
            room -= stop - i;
            i = stop;
        }
    };
    const auto lane_by_lane = [&](std::uint32_t begin, std::uint32_t end) {
        step_lanes<V, G, sums>(group, job.closes, begin, end);
    };
    in_blocks(first_start, static_cast<std::uint32_t>(whole_begin), lane_by_lane);
    in_blocks(static_cast<std::uint32_t>(whole_begin), static_cast<std::uint32_t>(whole_end),
        [&](std::uint32_t begin, std::uint32_t end) {
            if (cycles.regular) {
                trade_bars<V, G, sums>(group, job.closes, cycles, begin, end);
            } else {
                lane_by_lane(begin, end);
            }
        });
    in_blocks(static_cast<std::uint32_t>(whole_end), n - 1, lane_by_lane);
    make_room();
    for (Lanes<V>& v : group) {
        record(v.log, v.logged, n - 1, V::bits(next_fills(v.holding, crossing<V, sums>(v.w, v.sum))));
    }
    replay(group, job.closes, keep);

    for (std::size_t g = 0; g < G; ++g) {
        Positions<V>& s = group[g].s;
        // The forced close of a position still open after the last bar.
        fill(s, V::none(), V::gt(s.qty, zero), V::splat(job.closes[n - 1]), keep);

        const F final_capital = s.cash;
        const F total_pnl_pct
            = V::mul(V::sub(V::div(final_capital, V::splat(job.capital_initial)), V::splat(1.0F)), hundred);
        const F trades = V::to_float(s.trades);
        const F win_rate
            = V::select(V::nonzero(s.trades), V::mul(V::div(V::to_float(s.wins), trades), hundred), zero);

        alignas(64) float out[4][V::width];
        V::store(out[0], total_pnl_pct);
        V::store(out[1], trades);
        V::store(out[2], win_rate);
        V::store(out[3], final_capital);
        for (std::size_t lane = 0; g < place.stored && lane < V::width; ++lane) {
            const std::size_t id = place.offset[g] + V::width - 1 - lane;
            for (std::size_t field = 0; id < job.count && field < 4; ++field) {
                job.records[4 * id + field] = out[field][lane];
            }
        }
    }
}

// Evaluates the job's ids a vector of consecutive ids at a time, group_vectors vectors side by side. Vector j
// holds the ids from first_id + j·width; vectors `classes` apart hold ids a multiple of distinct_configs apart,
// with the same periods, and form a class. A group's loop pays for the wraps of all its vectors, and its
// lane-by-lane warm-up runs from its first start to its last: so the classes are ordered by their wraps, then
// by their first start, and a group takes one vector from each of group_vectors neighbouring classes. The few
// vectors left over when neighbouring classes differ in size are grouped at the end. The last vector's spare
// lanes run ids past the job and are not stored.
template <typename V>
void evaluate_grid(const GridJob& job)
{
    constexpr std::size_t G = group_vectors;
    constexpr std::size_t classes = distinct_configs / std::gcd(V::width, std::size_t{distinct_configs});
    const RatioTable ratios = ratio_table();
    const auto evaluate = slow_sums_stay_plain(job) ? evaluate_group<V, G, SlowSums::plain>
                                                    : evaluate_group<V, G, SlowSums::any>;
    const std::size_t vectors = (std::size_t{job.count} + V::width - 1) / V::width;

    // Vectors of a class open alike, their ids lying a multiple of distinct_configs apart, unless the job's ids
    // wrap past the largest: then each vector opens its own, and the class's first vector only orders the class.
    const bool ids_wrap = std::uint64_t{job.first_id} + vectors * V::width > std::uint64_t{UINT32_MAX} + 1;
    const auto open = [&](std::size_t vector, Opened<V>& o) {
        o.w = open_windows<V>(job, ratios, job.first_id + static_cast<std::uint32_t>(vector * V::width), o.sum);
        return &o;
    };
    std::array<Opened<V>, classes> of_class;
    struct Class {
        unsigned wraps;  // bit 0 the fast window, bit 1 the slow one
        std::uint32_t start;
        std::size_t first_vector;
    };
    std::array<Class, classes> order;
    for (std::size_t c = 0; c < classes; ++c) {
        const Windows<V>& w = open(c, of_class[c])->w;
        order[c] = {(w.fast_out.one_run ? 0U : 1U) | (w.slow_out.one_run ? 0U : 2U), w.first_start, c};
    }
    std::sort(order.begin(), order.end(),
        [](const Class& a, const Class& b) { return std::tie(a.wraps, a.start) < std::tie(b.wraps, b.start); });

    GroupPlace<V, G> place{};
    Opened<V> own[G];
    std::size_t placed = 0;
    const auto add = [&](std::size_t vector) {
        place.opened[placed] = ids_wrap ? open(vector, own[placed]) : &of_class[vector % classes];
        place.offset[placed++] = static_cast<std::uint32_t>(vector * V::width);
        if (placed == G) {
            place.stored = G;
            evaluate(job, place);
            placed = 0;
        }
    };
    std::array<std::size_t, classes> left_over;
    std::size_t left = 0;
    for (std::size_t next = 0; next < classes; next += G) {
        const std::size_t neighbours = std::min(G, classes - next);
        for (std::size_t row = 0; row * classes < vectors; ++row) {
            for (std::size_t k = 0; k < neighbours; ++k) {
                const std::size_t vector = order[next + k].first_vector + row * classes;
                if (vector < vectors) {
                    add(vector);
                }
            }
        }
        for (; placed != 0; --placed) {
            left_over[left++] = place.offset[placed - 1] / V::width;
        }
    }
    for (std::size_t k = 0; k < left; ++k) {
        add(left_over[k]);
    }
    if (placed != 0) {
        place.stored = placed;
        std::fill(place.offset + placed, place.offset + G, place.offset[placed - 1]);
        std::fill(place.opened + placed, place.opened + G, place.opened[placed - 1]);
        evaluate(job, place);
    }
}

}  // namespace
}  // namespace vindrel::simd
