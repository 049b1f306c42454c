#pragma once

// The sides the crossings move each lane to, the log of the bars on which lanes fill, and the replay of the
// log's fills, each lane's in bar order.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "gpu/cpu/grid/crossing.hpp"
#include "gpu/cpu/grid/fills.hpp"
#include "gpu/cpu/grid/lanes.hpp"
#include "gpu/cpu/grid/windows.hpp"

namespace vindrel::simd {
namespace {

// The lanes that hold a position as far as the crossings tell, kept from them alone so that no bar waits on a
// fill's arithmetic; `fill` then applies the kernel's exact tests. A lane outside `holding` fails the exit test
// (qty > 0) and may pass the entry test (qty <= 0 and cash > 0); a lane inside fails the entry test and may pass
// the exit test. So at the start (qty = 0), and so after every bar. A lane outside fills when its fast average
// lies above, and moves inside: it buys, and then fails the entry test as its cash is gone, or it fails the
// entry test and keeps its values. A lane inside fills when its fast average lies below, and moves outside: it
// sells, and then holds nothing, or it fails the exit test and keeps its values. Other lanes keep their values
// and their side. Returns the lanes that fill and moves them across.
template <LaneType V>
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
template <LaneType V>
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

// Applies log entries k .. k + chunk_fills - 1 to the positions: lanes outside `held` enter, lanes inside leave,
// and all of them change sides. Lanes do not depend on one another, so one fill takes each lane's first entry
// among them, each lane at the close of its own entry's bar, the next fill takes the second entries, and so on:
// every lane still meets its own fills in bar order, with the operands that one fill per entry would give it. On
// the generated series a lane fills about once in 100 bars and a vector's entries lie about 18 bars apart: one
// chunk in 14 needs a second fill, and the replay takes 15,567 fills instead of 56,529.
template <LaneType V>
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
template <LaneType V, std::size_t G>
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

}  // namespace
}  // namespace vindrel::simd
