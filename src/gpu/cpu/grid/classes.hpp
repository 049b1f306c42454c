#pragma once

// The whole job: each vector's windows opened, and the vectors grouped by the classes of ids that share
// their periods.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <tuple>

#include "gpu/backtest.hpp"
#include "gpu/cpu/grid/bar_loop.hpp"
#include "gpu/cpu/grid/crossing.hpp"
#include "gpu/cpu/grid/job.hpp"
#include "gpu/cpu/grid/lanes.hpp"
#include "gpu/cpu/grid/windows.hpp"

namespace vindrel::simd {
namespace {

// Periods of the ids first_id + width - 1 down to first_id in lanes 0 to width - 1 (ids wrap like the kernel's
// unsigned ids), and their starting window sums in `sum`.
template <LaneType V>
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

// Vectors that go through the bars side by side.
constexpr std::size_t group_vectors = 2;

// Evaluates the job's ids a vector of consecutive ids at a time, group_vectors vectors side by side. Vector j
// holds the ids from first_id + j·width; vectors `classes` apart hold ids a multiple of distinct_configs apart,
// with the same periods, and form a class. A group's loop pays for the wraps of all its vectors, and its
// lane-by-lane warm-up runs from its first start to its last: so the classes are ordered by their wraps, then
// by their first start, and a group takes one vector from each of group_vectors neighbouring classes. The few
// vectors left over when neighbouring classes differ in size are grouped at the end. The last vector's spare
// lanes run ids past the job and are not stored.
template <LaneType V>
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
