#pragma once

// The vectorised back-test, written once over a lane type `V` and instantiated by one translation unit
// per instruction set (cpu_simd_sse2.cpp, cpu_simd_avx2.cpp, cpu_simd_avx512.cpp). Each lane carries one
// configuration through the steps of evaluate_config: the same single-precision operations on the same
// operands in the same order, with the branches turned into lane masks. A lane only ever keeps a value its
// scalar counterpart computes; values computed for lanes that do not need them are discarded by the masks.
//
// The including units are compiled for different instruction sets, so this header defines nothing but
// templates over each unit's own lane type (internal linkage) and calls no inline function with external
// linkage: the linker keeps one copy of such a function for the whole program and might keep the AVX one.
//
// A lane type provides, for `width` lanes at once: F (floats), I (32-bit integers) and M (a lane mask);
// splat, load, load_i, store, store_i; add, sub, mul, div (each one correctly rounded IEEE operation);
// le, gt, lt (ordered comparisons, false when either side is NaN, as in C++); both, either, but_not,
// any, none; select(m, a, b) (a where m holds, b elsewhere); count_where (adds 1 where m holds);
// reached(start, i) (lanes whose start <= i); keep_where(m, x) (x where m holds, 0 elsewhere);
// gather(base, offsets) (base[offsets[k]] in lane k); to_float (an unsigned count as static_cast<float>).

#include <cstddef>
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
/// Evaluates the job eight lanes at a time; only for CPUs with AVX2.
void evaluate_grid_avx2(const GridJob& job);
/// Evaluates the job sixteen lanes at a time; only for CPUs with AVX-512F.
void evaluate_grid_avx512(const GridJob& job);

// Whether a stretch of bars still has lanes in their warm-up (masked by `active`) or has every lane trading.
enum class Stretch { warm_up, all_trading };

template <typename V>
struct Positions {
    typename V::F cash;
    typename V::F qty;
    typename V::F entry_price;
    typename V::I trades;
    typename V::I wins;
};

// Buys with the whole cash in the `entering` lanes and sells the whole position in the `leaving` lanes, all at
// `price`, leaving those flat. A lane does at most one of the two, so one division serves both: the entry's
// (cash * keep) / price, or the exit's sale / (qty * entry_price) for the trade's return.
template <typename V>
void fill(Positions<V>& s, typename V::M entering, typename V::M leaving, typename V::F price, typename V::F keep)
{
    using F = typename V::F;
    const F zero = V::splat(0.0F);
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
}

// The two running window sums of every lane and what sliding them needs.
template <typename V>
struct Windows {
    typename V::F fast_sum;
    typename V::F slow_sum;
    typename V::F fast_len;
    typename V::F slow_len;
    typename V::I fast_back;  // -fast: offset of the close leaving the fast window
    typename V::I slow_back;  // -slow
    typename V::I start;      // slow: the first bar the lane trades on
};

// Bar i for every lane that trades on it: the signals, then at most one fill.
template <typename V, Stretch stretch>
void trade_bar(
    Positions<V>& s, const Windows<V>& w, float close_i, [[maybe_unused]] typename V::M active, typename V::F keep)
{
    const typename V::F zero = V::splat(0.0F);
    const typename V::F fast_sma = V::div(w.fast_sum, w.fast_len);
    const typename V::F slow_sma = V::div(w.slow_sum, w.slow_len);
    auto entering = V::both(V::le(s.qty, zero), V::both(V::gt(fast_sma, slow_sma), V::gt(s.cash, zero)));
    auto leaving = V::but_not(V::both(V::gt(s.qty, zero), V::lt(fast_sma, slow_sma)), entering);
    if constexpr (stretch == Stretch::warm_up) {
        entering = V::both(entering, active);
        leaving = V::both(leaving, active);
    }
    // Fills are rare, so the division they need runs only on bars where some lane fills.
    if (V::any(V::either(entering, leaving))) {
        fill(s, entering, leaving, V::splat(close_i), keep);
    }
}

// Moves every active lane's windows on to bar i + 1: add its close, then subtract the one that leaves.
template <typename V, Stretch stretch>
void slide(Windows<V>& w, const float* closes, std::uint32_t i, [[maybe_unused]] typename V::M active)
{
    const float* next = closes + i + 1;
    const typename V::F entering = V::splat(*next);
    if constexpr (stretch == Stretch::warm_up) {
        // Lanes still warming up would read before the series; point them at bar i + 1 and drop the result.
        const typename V::F fast_out = V::gather(next, V::keep_where(active, w.fast_back));
        const typename V::F slow_out = V::gather(next, V::keep_where(active, w.slow_back));
        w.fast_sum = V::select(active, V::sub(V::add(w.fast_sum, entering), fast_out), w.fast_sum);
        w.slow_sum = V::select(active, V::sub(V::add(w.slow_sum, entering), slow_out), w.slow_sum);
    } else {
        w.fast_sum = V::sub(V::add(w.fast_sum, entering), V::gather(next, w.fast_back));
        w.slow_sum = V::sub(V::add(w.slow_sum, entering), V::gather(next, w.slow_back));
    }
}

// Periods and starting window sums of the configurations first_id .. first_id + width - 1 (ids wrap like
// the kernel's unsigned ids). The period rule is periods_for's, restated here to keep this header free of
// shared inline code.
template <typename V>
Windows<V> open_windows(const GridJob& job, std::uint32_t first_id, std::uint32_t& earliest, std::uint32_t& latest)
{
    alignas(64) float fast_sum[V::width];
    alignas(64) float slow_sum[V::width];
    alignas(64) float fast_len[V::width];
    alignas(64) float slow_len[V::width];
    alignas(64) std::int32_t fast_back[V::width];
    alignas(64) std::int32_t slow_back[V::width];
    alignas(64) std::int32_t start[V::width];
    earliest = UINT32_MAX;
    latest = 0;
    for (std::size_t k = 0; k < V::width; ++k) {
        const std::uint32_t id = first_id + static_cast<std::uint32_t>(k);
        const std::uint32_t fast = 5 + id % 20;
        std::uint32_t slow = 30 + id % 50;
        if (slow <= fast) {
            slow = fast + 5;
        }
        fast_sum[k] = job.prefix[slow + 1] - job.prefix[slow + 1 - fast];
        slow_sum[k] = job.prefix[slow + 1] - job.prefix[1];
        fast_len[k] = static_cast<float>(fast);
        slow_len[k] = static_cast<float>(slow);
        fast_back[k] = -static_cast<std::int32_t>(fast);
        slow_back[k] = -static_cast<std::int32_t>(slow);
        start[k] = static_cast<std::int32_t>(slow);
        earliest = slow < earliest ? slow : earliest;
        latest = slow > latest ? slow : latest;
    }
    return {V::load(fast_sum), V::load(slow_sum), V::load(fast_len), V::load(slow_len), V::load_i(fast_back),
        V::load_i(slow_back), V::load_i(start)};
}

// The records of `width` configurations from first_id on, of which the first `valid` go to `records`.
template <typename V>
void evaluate_lanes(const GridJob& job, std::uint32_t first_id, std::size_t valid, float* records)
{
    using F = typename V::F;
    const F zero = V::splat(0.0F);
    const F hundred = V::splat(100.0F);
    const F keep = V::splat(job.keep_after_fee);
    const std::uint32_t n = job.n_bars;
    std::uint32_t earliest = 0;
    std::uint32_t latest = 0;
    Windows<V> w = open_windows<V>(job, first_id, earliest, latest);
    Positions<V> s{V::splat(job.capital_initial), zero, zero, V::zero_i(), V::zero_i()};

    // Bars earliest .. latest - 1: some lanes still warm up. Every slow period is below 80 <= n.
    for (std::uint32_t i = earliest; i < latest; ++i) {
        const auto active = V::reached(w.start, static_cast<std::int32_t>(i));
        trade_bar<V, Stretch::warm_up>(s, w, job.closes[i], active, keep);
        slide<V, Stretch::warm_up>(w, job.closes, i, active);
    }
    for (std::uint32_t i = latest; i + 1 < n; ++i) {
        trade_bar<V, Stretch::all_trading>(s, w, job.closes[i], V::all(), keep);
        slide<V, Stretch::all_trading>(w, job.closes, i, V::all());
    }
    const F last_close = V::splat(job.closes[n - 1]);
    trade_bar<V, Stretch::all_trading>(s, w, job.closes[n - 1], V::all(), keep);
    // The forced close of a position still open after the last bar.
    fill(s, V::none(), V::gt(s.qty, zero), last_close, keep);

    const F final_capital = s.cash;
    const F total_pnl_pct = V::mul(V::sub(V::div(final_capital, V::splat(job.capital_initial)), V::splat(1.0F)), hundred);
    const F trades = V::to_float(s.trades);
    const F win_rate = V::select(V::nonzero(s.trades), V::mul(V::div(V::to_float(s.wins), trades), hundred), zero);

    alignas(64) float out[4][V::width];
    V::store(out[0], total_pnl_pct);
    V::store(out[1], trades);
    V::store(out[2], win_rate);
    V::store(out[3], final_capital);
    for (std::size_t k = 0; k < valid; ++k) {
        for (std::size_t field = 0; field < 4; ++field) {
            records[4 * k + field] = out[field][k];
        }
    }
}

// Evaluates the job's ids in groups of `width` consecutive ids; the last group's spare lanes run ids past
// the job and are not stored.
template <typename V>
void evaluate_grid(const GridJob& job)
{
    for (std::size_t done = 0; done < job.count; done += V::width) {
        const std::size_t left = job.count - done;
        const std::uint32_t first_id = job.first_id + static_cast<std::uint32_t>(done);
        evaluate_lanes<V>(job, first_id, left < V::width ? left : V::width, job.records + 4 * done);
    }
}

}  // namespace vindrel::simd
