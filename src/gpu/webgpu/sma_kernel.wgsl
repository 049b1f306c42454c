// SMA-crossover back-test: one invocation per configuration, long-only and all-in,
// entering when the fast average crosses above the slow one and leaving when it
// crosses below. Window sums slide incrementally; prefix sums only seed them.
//
// The records must equal the CPU engine's (gpu/backtest.cpp and gpu/cpu/) bit for bit on every device, but
// WGSL lets a device divide with an error of 2.5 ulp, round + - * in either direction and flush subnormals. So
// the kernel never takes a device quotient as it is: every division goes through `divide_bits`, which is correctly
// rounded (to nearest, ties to even) whatever the device does, and the per-bar crossing test avoids dividing
// except near a tie, with a margin that holds for products rounded in either direction (see `main`).

struct Params {
    n_bars: u32,
    n_configs: u32,
    capital_initial: f32,
    fee: f32,
}

@group(0) @binding(0) var<storage, read> closes: array<f32>;
@group(0) @binding(1) var<storage, read> prefix: array<f32>;
@group(0) @binding(2) var<uniform> params: Params;
@group(0) @binding(3) var<storage, read_write> output: array<vec4<f32>>;

const SIGN_BIT = 0x80000000u;
const MAGNITUDE = 0x7fffffffu;
const INFINITY_BITS = 0x7f800000u;
const QUIET_NAN_BITS = 0x7fc00000u;
const HIDDEN_BIT = 0x00800000u;
const FRACTION = 0x007fffffu;

// The device's own quotient: the only float division in this file. `divide` uses it as a first guess and
// checks it exactly, so a device that is off by a few ulp (or a test that makes it so) changes no result.
fn device_quotient(a: f32, b: f32) -> f32 {
    return a / b;
}

// The 64-bit product of two unsigned words as (low, high), from 16-bit halves so that no partial product
// overflows.
fn wide_product(x: u32, y: u32) -> vec2<u32> {
    let x0 = x & 0xffffu;
    let x1 = x >> 16u;
    let y0 = y & 0xffffu;
    let y1 = y >> 16u;
    let p00 = x0 * y0;
    let p01 = x0 * y1;
    let p10 = x1 * y0;
    let middle = (p00 >> 16u) + (p01 & 0xffffu) + (p10 & 0xffffu);
    let low = (middle << 16u) | (p00 & 0xffffu);
    let high = x1 * y1 + (p01 >> 16u) + (p10 >> 16u) + (middle >> 16u);
    return vec2<u32>(low, high);
}

// floor(num * 2^24 / den) and its remainder, for den in [2^23, 2^24) and num in [den, 2 den), so the quotient
// lies in [2^24, 2^25). The device's quotient of the two (exact floats: at most 24 significant bits each) is
// only a guess: the remainder num * 2^24 - guess * den is computed exactly in 64 bits, a guess one too high or
// too low is corrected, and any other falls back to restoring division, one quotient bit per step.
fn significand_quotient(num: u32, den: u32) -> vec2<u32> {
    let guess = u32(device_quotient(f32(num), f32(den)) * 16777216.0);
    let product = wide_product(guess, den);
    let low = (num << 24u) - product.x;
    let high = (num >> 8u) - product.y - select(0u, 1u, (num << 24u) < product.x);
    // The remainder as a signed 64-bit number (high, low): exact when in [0, den), a guess one too low leaves
    // it in [den, 2 den), one too high in [-den, 0).
    let small = high == 0u;
    let exact = small & (low < den);
    let one_low = small & (low >= den) & (low - den < den);
    let one_high = (high == 0xffffffffu) & (low + den < den);
    let far = !(exact | one_low | one_high);
    var quotient = select(select(guess - 1u, guess + 1u, one_low), guess, exact);
    var remainder = select(select(low + den, low - den, one_low), low, exact) << 1u;
    if (far) {
        quotient = 0u;
        remainder = num;
    }
    // A loop of no steps where the guess was good, rather than a branch around 25 of them: a device that runs the
    // lanes of a vector together (lavapipe does) executes a branch on a per-lane condition even when no lane takes
    // it, but a loop only while some lane is still in it.
    let steps = select(0u, 25u, far);
    for (var step = 0u; step < steps; step++) {
        let fits = remainder >= den;
        quotient = (quotient << 1u) | select(0u, 1u, fits);
        remainder = select(remainder, remainder - den, fits) << 1u;
    }
    return vec2<u32>(quotient, remainder >> 1u);
}

// A finite non-zero magnitude as its significand in [2^23, 2^24) and the biased exponent that goes with it;
// a subnormal's significand is shifted up to full width and its exponent goes below 1 to match.
struct Unpacked {
    significand: u32,
    exponent: i32,
}

fn unpack(magnitude: u32) -> Unpacked {
    let field = magnitude >> 23u;
    let shift = select(countLeadingZeros(magnitude) - 8u, 0u, field != 0u);
    return Unpacked(
        select(magnitude << shift, (magnitude & FRACTION) | HIDDEN_BIT, field != 0u),
        select(1 - i32(shift), i32(field), field != 0u));
}

// The IEEE single-precision quotient a / b rounded to nearest, ties to even, as bits, for any operands:
// subnormal ones and results included, computed on the bits so that a device that flushes subnormals or
// divides inexactly gives the same answer as the host's division, which is its twin in the CPU engine. A NaN
// result is the quiet NaN 0x7fc00000 (the host's NaNs may carry other bits; the records' check takes any NaN).
fn divide_bits(a: u32, b: u32) -> u32 {
    let sign = (a ^ b) & SIGN_BIT;
    let mag_a = a & MAGNITUDE;
    let mag_b = b & MAGNITUDE;
    if ((mag_a == 0u) | (mag_b == 0u) | (mag_a >= INFINITY_BITS) | (mag_b >= INFINITY_BITS)) {
        if ((mag_a > INFINITY_BITS) | (mag_b > INFINITY_BITS) | (mag_a == mag_b)) {
            return QUIET_NAN_BITS;  // a NaN operand, 0 / 0 or inf / inf
        }
        if ((mag_a == INFINITY_BITS) | (mag_b == 0u)) {
            return sign | INFINITY_BITS;
        }
        return sign;  // 0 / x or x / inf
    }
    let x = unpack(mag_a);
    let y = unpack(mag_b);
    let below = x.significand < y.significand;
    let num = select(x.significand, x.significand << 1u, below);
    // The biased exponent of the quotient num / den, which lies in [1, 2).
    let exponent = x.exponent - y.exponent + 127 - select(0, 1, below);
    if (exponent >= 255) {
        return sign | INFINITY_BITS;
    }
    let q = significand_quotient(num, y.significand);
    // A normal result keeps 24 of the quotient's 25 bits; a subnormal one keeps fewer, and from 26 dropped
    // bits on nothing is kept and less than half of the smallest subnormal remains, which rounds to zero.
    let dropped = select(1u, u32(min(2 - exponent, 26)), exponent < 1);
    let kept = q.x >> dropped;
    let rest = q.x & ((1u << dropped) - 1u);
    let half = 1u << (dropped - 1u);
    let round_up = (rest > half) | ((rest == half) & ((q.y != 0u) | ((kept & 1u) == 1u)));
    // Adding the significand with its leading bit to exponent - 1 sets the exponent field; a carry out of the
    // rounding moves into the exponent, up to infinity, as it should.
    let base = select(u32(exponent - 1) << 23u, 0u, exponent < 1);
    return sign | (base + kept + select(0u, 1u, round_up));
}

// `divide_bits` on floats.
fn divide(a: f32, b: f32) -> f32 {
    return bitcast<f32>(divide_bits(bitcast<u32>(a), bitcast<u32>(b)));
}

// a > b for the floats with these bits, as IEEE compares them (false when either is NaN, -0 equals +0), on
// the bits, so that a device flushing subnormals cannot make two different values compare equal.
fn greater_bits(a: u32, b: u32) -> bool {
    if (((a & MAGNITUDE) > INFINITY_BITS) | ((b & MAGNITUDE) > INFINITY_BITS)) {
        return false;
    }
    return ordered(a) > ordered(b);
}

// Bits mapped so that unsigned order is the floats' order, both zeros to one key.
fn ordered(bits: u32) -> u32 {
    let value = select(bits, 0u, (bits & MAGNITUDE) == 0u);
    return select(value | SIGN_BIT, ~value, (value & SIGN_BIT) != 0u);
}

struct Position {
    cash: f32,
    qty: f32,
    entry_price: f32,
    trades: u32,
    wins: u32,
}

// Sells the whole position for `sale` = (qty * price) * (1 - fee), flat afterwards; `sale_over_cost` is
// sale / (qty * entry_price), whose excess over 1 is the trade's return (it counts the exit fee only).
fn close_position(p: Position, sale: f32, sale_over_cost: f32) -> Position {
    var next = Position(sale, 0.0, 0.0, p.trades + 1u, p.wins);
    var pnl_pct = 0.0;
    if (p.entry_price > 0.0) {
        pnl_pct = (sale_over_cost - 1.0) * 100.0;
    }
    if (pnl_pct > 0.0) {
        next.wins = p.wins + 1u;
    }
    return next;
}

@compute @workgroup_size(128)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
    let config_id = gid.x;
    if (config_id >= params.n_configs) {
        return;
    }
    let n = params.n_bars;
    if (n < 80u) {
        output[config_id] = vec4<f32>(0.0, 0.0, 0.0, params.capital_initial);
        return;
    }

    // The period rule, the 80-bar minimum above and the workgroup size have their C++ twin in
    // src/gpu/backtest.hpp (periods_for, min_traded_bars, workgroup_size).
    let fast = 5u + config_id % 20u;
    var slow = 30u + config_id % 50u;
    if (slow <= fast) {
        slow = fast + 5u;
    }

    var p = Position(params.capital_initial, 0.0, 0.0, 0u, 0u);
    var i = slow;
    var fast_sum = prefix[slow + 1u] - prefix[slow + 1u - fast];
    var slow_sum = prefix[slow + 1u] - prefix[1u];
    let fast_len = f32(fast);
    let slow_len = f32(slow);

    // The crossing test compares a = fl(F / f) with b = fl(S / s) (F, S the window sums, f < s the periods, fl
    // rounding to nearest). Far from a tie, products decide it without dividing: for S in [2^-119, max],
    // fl(F * r_lo) > S proves a > b and fl(F * r_hi) < S proves a < b. The ratios, and the argument that they
    // decide so on any device (products rounded either way, fused or exact, subnormals flushed), are the CPU
    // engine's (`crossing_ratios` and `crossing` in gpu/cpu/grid/crossing.hpp): built from integers alone, so
    // that no device rounding enters them. Everything the products leave open (S outside [2^-119, max], a NaN,
    // ties and near-ties) divides exactly through `divide_bits` and compares on the bits, in the trading loop
    // below.
    let scaled = (slow << 20u) / fast;
    let margin = slow / (2u * fast) + 1u;
    let ratio_lo = f32(scaled - margin) * 0x1p-20f;
    let ratio_hi = f32(scaled + 1u + margin) * 0x1p-20f;
    let keep_after_fee = 1.0 - params.fee;

    // The bars go by in spans of 32. A scan over the span decides each bar's crossing by the products above and
    // notes it in bit masks, with the window sums, without dividing or trading; then only the bars where this
    // lane's position can change (and the near-ties) are visited, in order, to trade. A device that runs the lanes
    // of a vector together executes the body of a branch on a per-lane condition at every pass, taken or not, so a
    // division inside the per-bar loop would cost every bar; here it costs one pass per bar some lane visits.
    var sums: array<vec2<f32>, 32>;
    while (i < n) {
        let first = i;
        var above_bits = 0u;
        var below_bits = 0u;
        for (var k = 0u; k < 32u; k++) {
            if (i < n) {
                sums[k] = vec2<f32>(fast_sum, slow_sum);
                let decidable = (slow_sum >= 0x1p-119f) & (slow_sum <= 0x1.fffffep+127f);
                above_bits |= select(0u, 1u << k, decidable & (fast_sum * ratio_lo > slow_sum));
                below_bits |= select(0u, 1u << k, decidable & (fast_sum * ratio_hi < slow_sum));
                i = i + 1u;
                if (i < n) {
                    fast_sum = (fast_sum + closes[i]) - closes[i - fast];
                    slow_sum = (slow_sum + closes[i]) - closes[i - slow];
                }
            }
        }
        let scanned = i - first;
        var unvisited = select((1u << scanned) - 1u, 0xffffffffu, scanned == 32u);
        var tie_bits = unvisited & ~(above_bits | below_bits);
        loop {
            let can_enter = p.qty <= 0.0 && p.cash > 0.0;
            let can_exit = p.qty > 0.0;
            let wanted = unvisited & (select(0u, above_bits, can_enter) | select(0u, below_bits, can_exit) | tie_bits);
            if (wanted == 0u) {
                break;
            }
            let b = countTrailingZeros(wanted);
            let bit = 1u << b;
            let tie = (tie_bits & bit) != 0u;
            let close = closes[first + b];
            let enter = !tie && can_enter && (above_bits & bit) != 0u;
            // One division serves whatever the lane does at this bar: the fast average of a near-tie (the slow
            // one takes a second), the entry's quantity, or the return of the trade it closes.
            let sale = (p.qty * close) * keep_after_fee;
            let num = select(select(sale, p.cash * keep_after_fee, enter), sums[b].x, tie);
            let den = select(select(p.qty * p.entry_price, close, enter), fast_len, tie);
            let quotient = divide_bits(bitcast<u32>(num), bitcast<u32>(den));
            if (tie) {
                let slow_sma = divide_bits(bitcast<u32>(sums[b].y), bitcast<u32>(slow_len));
                above_bits |= select(0u, bit, greater_bits(quotient, slow_sma));
                below_bits |= select(0u, bit, greater_bits(slow_sma, quotient));
                tie_bits &= ~bit;
                continue;
            }
            if (enter) {
                p.qty = bitcast<f32>(quotient);
                p.cash = 0.0;
                p.entry_price = close;
            } else {
                p = close_position(p, sale, bitcast<f32>(quotient));
            }
            unvisited &= ~((bit << 1u) - 1u);
        }
    }
    if (p.qty > 0.0) {
        let sale = (p.qty * closes[n - 1u]) * keep_after_fee;
        p = close_position(p, sale, divide(sale, p.qty * p.entry_price));
    }

    let final_capital = p.cash;
    let total_pnl_pct = (divide(final_capital, params.capital_initial) - 1.0) * 100.0;
    var win_rate = 0.0;
    if (p.trades > 0u) {
        win_rate = divide(f32(p.wins), f32(p.trades)) * 100.0;
    }
    output[config_id] = vec4<f32>(total_pnl_pct, f32(p.trades), win_rate, final_capital);
}
