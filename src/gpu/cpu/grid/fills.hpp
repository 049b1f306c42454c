#pragma once

// A vector's positions, and the fill that buys or sells in some of its lanes.

#include "gpu/cpu/grid/lanes.hpp"

namespace vindrel::simd {
namespace {

template <LaneType V>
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
template <LaneType V>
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

}  // namespace
}  // namespace vindrel::simd
