#pragma once

// The vectorised back-test, written once over a lane type `V` and instantiated by one translation unit per
// instruction set (simd_sse2.cpp, simd_avx2.cpp, simd_avx512.cpp). Each lane carries one
// configuration through the steps of evaluate_config: the same single-precision operations on the same operands
// in the same order, with the branches turned into lane masks. A lane keeps only values its scalar counterpart
// computes; what is computed for lanes that do not need it is dropped by the masks.
//
// The including units are compiled for different instruction sets, so everything here but the declarations of
// the three entry points has internal linkage: the linker keeps one copy of an inline function with external
// linkage for the whole program, and it might keep the AVX one. The period rule comes from periods_for, which
// is out of line for that reason.
//
// A lane type provides, for `width` lanes at once, F (floats), I (32-bit integers) and M (a lane mask), and:
//   splat, load, load_i, store, zero_i          broadcast, aligned loads and store, integer zeros
//   load_lanes(fallback, m, p)                  p[k] in the lanes of m, fallback elsewhere; reads only those
//   add, sub, mul, div                          one correctly rounded IEEE operation each
//   le, ge, gt, lt                              ordered comparisons, false when either side is NaN, as in C++
//   gt_within(m, a, b), lt_within(m, a, b)      both(m, gt(a, b)) and both(m, lt(a, b))
//   both, either, but_not, any, none, all       mask logic; but_not(a, b) is a and not b
//   covers(a, b)                                whether every lane is in a or in b
//   lanes_below(k)                              the mask of lanes 0 .. k - 1
//   select(m, a, b)                             a in the lanes of m, b elsewhere
//   count_where(n, m), nonzero(n)               adds 1 in the lanes of m; lanes where n is not 0
//   reached(start, i)                           lanes whose start <= i
//   to_float(n)                                 an unsigned count as static_cast<float> rounds it

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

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
/// Evaluates the job eight lanes at a time; only for CPUs with AVX2.
void evaluate_grid_avx2(const GridJob& job);
/// Evaluates the job sixteen lanes at a time; only for CPUs with AVX-512F.
void evaluate_grid_avx512(const GridJob& job);

namespace {

// Whether a stretch of bars still has lanes in their warm-up (left out by `active`) or has every lane trading.
enum class Stretch { warm_up, all_trading };

template <typename V>
struct Positions {
    typename V::F cash;
    typename V::F qty;
    typename V::F entry_price;
    typename V::I trades;
    typename V::I wins;
    // Lanes that may pass the kernel's entry test (qty <= 0 and cash > 0) and lanes that may pass its exit
    // test (qty > 0): supersets kept by mask logic alone, so that no bar waits for a fill's arithmetic to
    // finish. `fill` applies the exact tests.
    typename V::M may_enter;
    typename V::M may_exit;
};

template <typename V>
Positions<V> open_positions(float capital_initial)
{
    const typename V::F cash = V::splat(capital_initial);
    const typename V::F zero = V::splat(0.0F);
    return {cash, zero, zero, V::zero_i(), V::zero_i(), V::gt(cash, zero), V::none()};
}

// Fills the lanes of `entering` and `leaving` that pass the kernel's tests at `price`: a flat lane with cash
// buys with the whole of it, a lane holding a position sells all of it, leaving it flat. A lane does at most one
// of the two, so one division serves both: the entry's (cash * keep) / price, or the exit's
// sale / (qty * entry_price) for the trade's return.
template <typename V>
void fill(Positions<V>& s, typename V::M entering, typename V::M leaving, typename V::F price, typename V::F keep)
{
    using F = typename V::F;
    const F zero = V::splat(0.0F);
    entering = V::both(entering, V::both(V::le(s.qty, zero), V::gt(s.cash, zero)));
    leaving = V::both(leaving, V::gt(s.qty, zero));
    const F sale = V::mul(V::mul(s.qty, price), keep);
    const F numerator = V::select(entering, V::mul(s.cash, keep), sale);
    const F denominator = V::select(entering, price, V::mul(s.qty, s.entry_price));
    const F quotient = V::div(numerator, denominator);
    const F pnl_pct = V::mul(V::sub(quotient, V::splat(1.0F)), V::splat(100.0F));
    const auto won = V::both(leaving, V::both(V::gt(s.entry_price, zero), V::gt(pnl_pct, zero)));

    s.trades = V::count_where(s.trades, leaving);
    s.wins = V::count_where(s.wins, won);
    s.cash = V::select(entering, zero, V::select(leaving, sale, s.cash));
    s.qty = V::select(entering, quotient, V::select(leaving, zero, s.qty));
    s.entry_price = V::select(entering, price, V::select(leaving, zero, s.entry_price));
    // A lane that bought has no cash left and may hold a position now; one that sold holds none and may have
    // cash. The other lanes keep their values and so their tests.
    s.may_enter = V::either(V::but_not(s.may_enter, entering), leaving);
    s.may_exit = V::either(V::but_not(s.may_exit, leaving), entering);
}

// Where the closes leaving one kind of window lie. Lane k holds the k-th highest id of its group, so from lane
// to lane the period falls by one and the leaving closes sit side by side in the series, except across the one
// place where the period rule wraps round: the lanes before it form the first run, the others the second.
// Each run is one masked load instead of a gather: lane k of a run reads bar i + 1 + offset + k.
template <typename V>
struct Departures {
    typename V::M first_run;
    typename V::M second_run;
    std::int32_t first_offset;
    std::int32_t second_offset;
    bool one_run;  // no wrap: the second run is empty
};

template <typename V>
Departures<V> departures(const std::uint32_t (&periods)[V::width])
{
    // Lane k reads bar i + 1 - period, that is offset + k with offset = -(period + k), the same across a run.
    const auto offset = [&](std::size_t k) { return -static_cast<std::int32_t>(periods[k] + k); };
    std::size_t split = 1;
    while (split < V::width && offset(split) == offset(0)) {
        ++split;
    }
    const typename V::M first_run = V::lanes_below(split);
    return {first_run, V::but_not(V::all(), first_run), offset(0), split < V::width ? offset(split) : offset(0),
        split == V::width};
}

// The close leaving each lane's window when it slides on to bar `next`, read only for the lanes in `active`.
template <typename V, Stretch stretch>
typename V::F departing(const Departures<V>& d, const float* closes, std::uint32_t next, typename V::M active)
{
    // A run's load starts where its lane 0 would read, which may lie outside the series, where pointer
    // arithmetic may not point: the address is computed as an integer.
    const auto run_start = [&](std::int32_t offset) {
        const auto index = static_cast<std::uintptr_t>(std::int64_t{next} + offset);
        return reinterpret_cast<const float*>(reinterpret_cast<std::uintptr_t>(closes) + index * sizeof(float));
    };
    const auto reading = [&](typename V::M run) {
        if constexpr (stretch == Stretch::warm_up) {
            return V::both(run, active);
        } else {
            return run;
        }
    };
    const typename V::F first = V::load_lanes(V::splat(0.0F), reading(d.first_run), run_start(d.first_offset));
    if (d.one_run) {
        return first;
    }
    return V::load_lanes(first, reading(d.second_run), run_start(d.second_offset));
}

// The two running window sums of every lane and what sliding them needs.
template <typename V>
struct Windows {
    typename V::F fast_sum;
    typename V::F slow_sum;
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

// Which lanes' fast average lies above, and which below, their slow average at one bar.
template <typename V>
struct Crossing {
    typename V::M above;
    typename V::M below;
};

// The crossing as the kernel decides it, from the correctly rounded averages.
template <typename V>
Crossing<V> divided_crossing(const Windows<V>& w)
{
    const typename V::F fast_sma = V::div(w.fast_sum, w.fast_len);
    const typename V::F slow_sma = V::div(w.slow_sum, w.slow_len);
    return {V::gt(fast_sma, slow_sma), V::lt(fast_sma, slow_sma)};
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
// A real x whose magnitude lies in the normal range [2^-126, max] rounds with |fl(x) − x| <= u·|x|.
// Let S >= 2^-119, and first let S be finite; then S / s > 2^-126 · 128/79 is normal and b lies within u·S/s.
//   above: fl(F · lo) > S proves a > b. F > 0, since the product exceeds S > 0. If F = +inf, a = +inf > b.
//     Otherwise F · lo > S / (1 + u): a subnormal F · lo would round to at most 2^-126 < S, and an F · lo beyond
//     max exceeds S anyway. So F / f = F·lo / (lo·f) > S/s · (1 + 4u)/(1 + u): normal and finite, hence
//     a >= F/f · (1 − u) > S/s · (1 + 4u)(1 − u)/(1 + u) >= S/s · (1 + u) >= b, as (1 + 4u)(1 − u) >= (1 + u)².
//   below: fl(F · hi) < S proves a < b. F is not NaN, or the comparison would be false. If F <= 0 (−inf
//     included), a <= 0 < b. If F > 0 and F · hi < 2^-126, then F / f = F·hi / (hi·f) < 2^-126, so
//     a <= 2^-126 < b. Otherwise F · hi is normal (beyond max it could not round below S) and
//     F · hi < S / (1 − u), so F / f < S/s · (1 − 4u)/(1 − u); either F / f < 2^-126 and a <= 2^-126 < b, or
//     a <= F/f · (1 + u) < S/s · (1 − 4u)(1 + u)/(1 − u) <= S/s · (1 − u) <= b, as (1 − 4u)(1 + u) <= (1 − u)².
//   S = +inf: no product exceeds it, and fl(F · hi) < +inf holds only for a finite F or −inf, where
//     a < +inf = b.
// An S below 2^-119, or NaN, proves nothing. Every lane for which neither test holds (such an S, exact ties,
// near-ties, a NaN F) sends the vector to the true divisions, which then decide all its lanes as the kernel does.
// The two tests cannot both hold, as each proves its order.
template <typename V>
Crossing<V> crossing(const Windows<V>& w)
{
    const typename V::M plain = V::ge(w.slow_sum, V::splat(least_plain_slow_sum));
    const Crossing<V> proven{V::gt_within(plain, V::mul(w.fast_sum, w.ratio_lo), w.slow_sum),
        V::lt_within(plain, V::mul(w.fast_sum, w.ratio_hi), w.slow_sum)};
    if (V::covers(proven.above, proven.below)) [[likely]] {
        return proven;
    }
    return divided_crossing(w);
}

// Bar i for every lane that trades on it: the signals, then at most one fill.
template <typename V, Stretch stretch>
void trade_bar(Positions<V>& s, Crossing<V> cross, float close_i, [[maybe_unused]] typename V::M active,
    typename V::F keep)
{
    auto entering = V::both(s.may_enter, cross.above);
    auto leaving = V::both(s.may_exit, cross.below);
    if constexpr (stretch == Stretch::warm_up) {
        entering = V::both(entering, active);
        leaving = V::both(leaving, active);
    }
    // Fills are rare, so the division they need runs only on bars where some lane may fill.
    if (V::any(V::either(entering, leaving))) {
        fill(s, entering, leaving, V::splat(close_i), keep);
    }
}

// Moves every active lane's windows on to bar i + 1: add its close, then subtract the one that leaves.
template <typename V, Stretch stretch>
void slide(Windows<V>& w, const float* closes, std::uint32_t i, [[maybe_unused]] typename V::M active)
{
    const std::uint32_t next = i + 1;
    const typename V::F arriving = V::splat(closes[next]);
    const typename V::F fast_out = departing<V, stretch>(w.fast_out, closes, next, active);
    const typename V::F slow_out = departing<V, stretch>(w.slow_out, closes, next, active);
    const typename V::F fast_sum = V::sub(V::add(w.fast_sum, arriving), fast_out);
    const typename V::F slow_sum = V::sub(V::add(w.slow_sum, arriving), slow_out);
    if constexpr (stretch == Stretch::warm_up) {
        w.fast_sum = V::select(active, fast_sum, w.fast_sum);
        w.slow_sum = V::select(active, slow_sum, w.slow_sum);
    } else {
        w.fast_sum = fast_sum;
        w.slow_sum = slow_sum;
    }
}

// The ratios `crossing` tests a period pair with: lo the largest float with lo · fast · (1 + 2^-22) <= slow,
// hi the smallest with hi · fast · (1 − 2^-22) >= slow. The products are exact in double precision: a float has
// 24 significant bits, a fast period of at most 24 adds 5 and the factor 1 ± 2^-22 spreads them over at most 52.
struct CrossingRatios {
    float lo;
    float hi;
};

CrossingRatios crossing_ratios(std::uint32_t fast, std::uint32_t slow)
{
    const auto f = static_cast<double>(fast);
    const auto s = static_cast<double>(slow);
    const float nearest = static_cast<float>(slow) / static_cast<float>(fast);
    CrossingRatios r{nearest, nearest};
    while (!(static_cast<double>(r.lo) * f * (1.0 + 0x1p-22) <= s)) {
        r.lo = std::nextafter(r.lo, 0.0F);
    }
    while (!(static_cast<double>(r.hi) * f * (1.0 - 0x1p-22) >= s)) {
        r.hi = std::nextafter(r.hi, std::numeric_limits<float>::max());
    }
    return r;
}

// Periods and starting window sums of the ids first_id + width - 1 down to first_id in lanes 0 to width - 1
// (ids wrap like the kernel's unsigned ids).
template <typename V>
Windows<V> open_windows(const GridJob& job, std::uint32_t first_id)
{
    // Departures needs at most one wrap of each period across a vector: the fast one wraps every 20 ids, the
    // slow one every 50.
    static_assert(V::width <= 20);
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
        const CrossingRatios ratios = crossing_ratios(fast, slow);
        ratio_lo[k] = ratios.lo;
        ratio_hi[k] = ratios.hi;
        start[k] = static_cast<std::int32_t>(slow);
        fast_periods[k] = fast;
        slow_periods[k] = slow;
        first_start = slow < first_start ? slow : first_start;
        last_start = slow > last_start ? slow : last_start;
    }
    return {V::load(fast_sum), V::load(slow_sum), V::load(fast_len), V::load(slow_len), V::load(ratio_lo),
        V::load(ratio_hi), departures<V>(fast_periods), departures<V>(slow_periods), V::load_i(start), first_start, last_start};
}

// The records of the ids first_id .. first_id + width - 1, of which the first `valid` go to `records`.
template <typename V>
void evaluate_lanes(const GridJob& job, std::uint32_t first_id, std::size_t valid, float* records)
{
    using F = typename V::F;
    const F zero = V::splat(0.0F);
    const F hundred = V::splat(100.0F);
    const F keep = V::splat(job.keep_after_fee);
    const std::uint32_t n = job.n_bars;
    Windows<V> w = open_windows<V>(job, first_id);
    Positions<V> s = open_positions<V>(job.capital_initial);

    // Bars first_start .. last_start - 1: some lanes still warm up. Every slow period is below 80 <= n.
    for (std::uint32_t i = w.first_start; i < w.last_start; ++i) {
        const auto active = V::reached(w.start, static_cast<std::int32_t>(i));
        trade_bar<V, Stretch::warm_up>(s, crossing(w), job.closes[i], active, keep);
        slide<V, Stretch::warm_up>(w, job.closes, i, active);
    }
    // Bars last_start .. n - 1.
    for (std::uint32_t i = w.last_start; i + 1 < n; ++i) {
        trade_bar<V, Stretch::all_trading>(s, crossing(w), job.closes[i], V::all(), keep);
        slide<V, Stretch::all_trading>(w, job.closes, i, V::all());
    }
    trade_bar<V, Stretch::all_trading>(s, crossing(w), job.closes[n - 1], V::all(), keep);
    // The forced close of a position still open after the last bar.
    fill(s, V::none(), V::gt(s.qty, zero), V::splat(job.closes[n - 1]), keep);

    const F final_capital = s.cash;
    const F total_pnl_pct
        = V::mul(V::sub(V::div(final_capital, V::splat(job.capital_initial)), V::splat(1.0F)), hundred);
    const F trades = V::to_float(s.trades);
    const F win_rate = V::select(V::nonzero(s.trades), V::mul(V::div(V::to_float(s.wins), trades), hundred), zero);

    alignas(64) float out[4][V::width];
    V::store(out[0], total_pnl_pct);
    V::store(out[1], trades);
    V::store(out[2], win_rate);
    V::store(out[3], final_capital);
    for (std::size_t j = 0; j < valid; ++j) {
        const std::size_t lane = V::width - 1 - j;
        for (std::size_t field = 0; field < 4; ++field) {
            records[4 * j + field] = out[field][lane];
        }
    }
}

// Evaluates the job's ids in groups of `width` consecutive ids; the last group's spare lanes run ids past the
// job and are not stored.
template <typename V>
void evaluate_grid(const GridJob& job)
{
    for (std::size_t done = 0; done < job.count; done += V::width) {
        const std::size_t left = job.count - done;
        const std::uint32_t first_id = job.first_id + static_cast<std::uint32_t>(done);
        evaluate_lanes<V>(job, first_id, left < V::width ? left : V::width, job.records + 4 * done);
    }
}

}  // namespace
}  // namespace vindrel::simd
