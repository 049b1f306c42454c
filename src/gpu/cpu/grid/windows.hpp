#pragma once

// Each lane's two window sums, and the loads of the closes that leave the windows as they slide.

#include <cstddef>
#include <cstdint>

#include "gpu/cpu/grid/lanes.hpp"

namespace vindrel::simd {
namespace {

// Where the closes leaving one kind of window lie. Lane k holds the k-th highest id of its vector, so from lane
// to lane the period falls by one and the leaving closes sit side by side in the series, except across the one
// place where the period rule wraps round: the lanes before it form the first run, the others the second.
// Lane k of a run reads bar next + offset + k, so each run is one load instead of a gather. Where the period
// rises by a whole cycle across the wrap, as everywhere but across the largest id, the second run starts a
// cycle before the first.
template <LaneType V>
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

template <LaneType V>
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
template <LaneType V>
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
template <LaneType V, std::uint32_t cycle>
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
template <LaneType V>
bool regular(const Departures<V>& d, std::uint32_t cycle)
{
    return d.one_run || d.second_offset == d.first_offset - static_cast<std::int32_t>(cycle);
}

// The bars i (sliding on to next = i + 1) for which the loads of departing_all<V, cycle> lie inside a series of
// n bars, narrowing [begin, end): next + offset >= 0 and next + offset + width - 1 <= n - 1 for the first run's
// offset and, with a cycle, for the offset a cycle before it, which is read whether the runs wrap or not.
template <LaneType V>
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
template <LaneType V>
struct WindowSums {
    typename V::F fast;
    typename V::F slow;
};

// What sliding a vector's windows and comparing their averages needs; it stays as it is.
template <LaneType V>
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
template <LaneType V>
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
template <LaneType V, std::uint32_t fast_cycle, std::uint32_t slow_cycle>
void slide(const Windows<V>& w, WindowSums<V>& sum, const float* closes, std::uint32_t i)
{
    const std::uint32_t next = i + 1;
    const typename V::F arriving = V::splat(closes[next]);
    sum.fast = V::sub(V::add(sum.fast, arriving), departing_all<V, fast_cycle>(w.fast_out, next));
    sum.slow = V::sub(V::add(sum.slow, arriving), departing_all<V, slow_cycle>(w.slow_out, next));
}

}  // namespace
}  // namespace vindrel::simd
