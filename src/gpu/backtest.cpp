/*
 * Back-tests a moving-average crossover on a series of closes for one configuration id, which
 * periods_for turns into a fast and a slow window. evaluate_config slides the two window sums bar
 * by bar, holding either cash or one position, and close_position books each sale into the running
 * counts.
 */
#include "gpu/backtest.hpp"

namespace vindrel {
namespace {

struct Position {
    float cash;
    float qty;
    float entry_price;
    std::uint32_t trades;
    std::uint32_t wins;
};

// Sells the whole position at `price`; the trade's return counts the exit fee only.
void close_position(Position& p, float price, float keep_after_fee)
{
    p.cash = (p.qty * price) * keep_after_fee;
    float pnl_pct = 0.0F;
    if (p.entry_price > 0.0F) {
        pnl_pct = (p.cash / (p.qty * p.entry_price) - 1.0F) * 100.0F;
    }
    ++p.trades;
    if (pnl_pct > 0.0F) {
        ++p.wins;
    }
}

}  // namespace

Periods periods_for(std::uint32_t config_id)
{
    const std::uint32_t fast = 5 + config_id % fast_period_cycle;
    const std::uint32_t slow = 30 + config_id % slow_period_cycle;
    return {fast, slow <= fast ? fast + 5 : slow};
}

Record evaluate_config(
    std::span<const float> closes, std::span<const float> prefix, const Params& params, std::uint32_t config_id)
{
    const std::uint32_t n = params.n_bars;
    if (n < min_traded_bars) {
        return {0.0F, 0.0F, 0.0F, params.capital_initial};
    }
    const auto [fast, slow] = periods_for(config_id);
    const float keep_after_fee = 1.0F - params.fee;

    Position p{params.capital_initial, 0.0F, 0.0F, 0, 0};
    // Trading starts at bar `slow`, so both windows end there: periods 5 and 30 cover closes 26 to
    // 30 and 1 to 30, given that prefix[k] is the sum of the first k closes.
    float fast_sum = prefix[slow + 1] - prefix[slow + 1 - fast];
    float slow_sum = prefix[slow + 1] - prefix[1];
    const auto fast_len = static_cast<float>(fast);
    const auto slow_len = static_cast<float>(slow);

    for (std::uint32_t i = slow; i < n;) {
        const float close = closes[i];
        const float fast_sma = fast_sum / fast_len;
        const float slow_sma = slow_sum / slow_len;
        // Equal averages change nothing, and the else limits a bar to one fill.
        if (p.qty <= 0.0F && fast_sma > slow_sma && p.cash > 0.0F) {
            p.qty = (p.cash * keep_after_fee) / close;
            p.cash = 0.0F;
            p.entry_price = close;
        } else if (p.qty > 0.0F && fast_sma < slow_sma) {
            close_position(p, close, keep_after_fee);
            p.qty = 0.0F;
            p.entry_price = 0.0F;
        }
        ++i;
        if (i < n) {
            // Add, then subtract: each step rounds, so another order could change the record's
            // last bits.
            fast_sum = (fast_sum + closes[i]) - closes[i - fast];
            slow_sum = (slow_sum + closes[i]) - closes[i - slow];
        }
    }
    // A position still open is sold at the last close and counts as a trade; qty may stay set,
    // since only cash and the counts are read from here on.
    if (p.qty > 0.0F) {
        close_position(p, closes[n - 1], keep_after_fee);
    }

    const float final_capital = p.cash;
    const float total_pnl_pct = (final_capital / params.capital_initial - 1.0F) * 100.0F;
    const float win_rate
        = p.trades > 0 ? (static_cast<float>(p.wins) / static_cast<float>(p.trades)) * 100.0F : 0.0F;
    return {total_pnl_pct, static_cast<float>(p.trades), win_rate, final_capital};
}

}  // namespace vindrel
