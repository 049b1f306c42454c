// The back-test kernel as it was before its divisions were made independent of the device: every average and
// every trade divided with the device's own `/`. Kept as the speed baseline of kernel_bench.cpp.
//
// SMA-crossover back-test: one invocation per configuration, long-only and all-in,
// entering when the fast average crosses above the slow one and leaving when it
// crosses below. Window sums slide incrementally; prefix sums only seed them.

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

struct Position {
    cash: f32,
    qty: f32,
    entry_price: f32,
    trades: u32,
    wins: u32,
}

// Sells the whole position at `price`; the trade's return counts the exit fee only.
fn close_position(p: Position, price: f32) -> Position {
    var next = p;
    next.cash = (p.qty * price) * (1.0 - params.fee);
    var pnl_pct = 0.0;
    if (p.entry_price > 0.0) {
        pnl_pct = (next.cash / (p.qty * p.entry_price) - 1.0) * 100.0;
    }
    next.trades = p.trades + 1u;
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

    while (i < n) {
        let close = closes[i];
        let fast_sma = fast_sum / fast_len;
        let slow_sma = slow_sum / slow_len;
        if (p.qty <= 0.0 && fast_sma > slow_sma && p.cash > 0.0) {
            p.qty = (p.cash * (1.0 - params.fee)) / close;
            p.cash = 0.0;
            p.entry_price = close;
        } else if (p.qty > 0.0 && fast_sma < slow_sma) {
            p = close_position(p, close);
            p.qty = 0.0;
            p.entry_price = 0.0;
        }
        i = i + 1u;
        if (i < n) {
            fast_sum = (fast_sum + closes[i]) - closes[i - fast];
            slow_sum = (slow_sum + closes[i]) - closes[i - slow];
        }
    }
    if (p.qty > 0.0) {
        p = close_position(p, closes[n - 1u]);
    }

    let final_capital = p.cash;
    let total_pnl_pct = (final_capital / params.capital_initial - 1.0) * 100.0;
    var win_rate = 0.0;
    if (p.trades > 0u) {
        win_rate = (f32(p.wins) / f32(p.trades)) * 100.0;
    }
    output[config_id] = vec4<f32>(total_pnl_pct, f32(p.trades), win_rate, final_capital);
}
