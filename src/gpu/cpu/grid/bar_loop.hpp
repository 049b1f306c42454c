#pragma once

// The loops that take a group of vectors through the bars, and the records the group ends with.

#include <cstddef>
#include <cstdint>

#include "gpu/backtest.hpp"
#include "gpu/cpu/grid/crossing.hpp"
#include "gpu/cpu/grid/fills.hpp"
#include "gpu/cpu/grid/job.hpp"
#include "gpu/cpu/grid/lanes.hpp"
#include "gpu/cpu/grid/replay.hpp"
#include "gpu/cpu/grid/windows.hpp"

namespace vindrel::simd {
namespace {

// What the bar loops change of a group: its window sums, sides and log lengths.
template <LaneType V, std::size_t G>
struct Carried {
    WindowSums<V> sum[G];
    typename V::M holding[G];
    std::size_t logged[G];
};

// Calls body with a copy of what the bar loops change, which then stays in registers, and stores it back.
template <LaneType V, std::size_t G, typename Body>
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
template <LaneType V, std::size_t G, SlowSums sums>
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
template <LaneType V, std::size_t G, SlowSums sums, std::uint32_t fast_cycle, std::uint32_t slow_cycle>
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

template <LaneType V, std::size_t G>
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
template <LaneType V, std::size_t G, SlowSums sums>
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

// A vector's windows as they open at the first bar, and their sums there.
template <LaneType V>
struct Opened {
    Windows<V> w;
    WindowSums<V> sum;
};

// Where a group's vectors lie in the job, and how their windows open: vector g holds the ids
// first_id + offset[g] + width - 1 down to first_id + offset[g]. Only the first `stored` vectors are written, and
// only their ids inside the job: a group short of vectors repeats its last.
template <LaneType V, std::size_t G>
struct GroupPlace {
    std::uint32_t offset[G];
    const Opened<V>* opened[G];
    std::size_t stored;
};

// The records of the group's ids.
template <LaneType V, std::size_t G, SlowSums sums>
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

}  // namespace
}  // namespace vindrel::simd
