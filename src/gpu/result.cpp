/*
 * Reduces a grid's raw float records to its best configuration and trade total, and turns a run's
 * time into a rate.
 */
#include "gpu/result.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "gpu/backtest.hpp"

namespace vindrel {
namespace {

float read_or_zero(std::span<const float> records, std::size_t index)
{
    return index < records.size() ? records[index] : 0.0F;
}

}  // namespace

BestResult summarize_grid(std::span<const float> records, std::uint32_t configs_tested)
{
    std::uint32_t best_id = 0;
    float best_pnl = -std::numeric_limits<float>::infinity();
    float total_trades = 0.0F;
    for (std::uint32_t id = 0; id < configs_tested; ++id) {
        const std::size_t base = std::size_t{4} * id;
        const float pnl = read_or_zero(records, base);
        total_trades += read_or_zero(records, base + 1);
        // The strict comparison keeps the lowest id on a tie, and NaN or infinity can't win: 2,
        // NaN, 5, 5 picks id 2.
        if (std::isfinite(pnl) && pnl > best_pnl) {
            best_pnl = pnl;
            best_id = id;
        }
    }
    // When nothing was finite, `best_id` is still 0 and record 0 is reported with its values as
    // they are.
    const std::size_t base = std::size_t{4} * best_id;
    const Periods periods = periods_for(best_id);
    return {
        .config_id = best_id,
        .fast_period = periods.fast,
        .slow_period = periods.slow,
        .pnl_pct = read_or_zero(records, base),
        .trades_count = read_or_zero(records, base + 1),
        .win_rate = read_or_zero(records, base + 2),
        .final_capital = read_or_zero(records, base + 3),
        .total_trades_scanned = total_trades,
    };
}

Throughput throughput(std::uint32_t configs_tested, std::chrono::nanoseconds measured)
{
    using std::chrono::duration_cast;
    using std::chrono::seconds;
    const auto clamped = std::max(measured, std::chrono::nanoseconds::zero());
    const auto whole = duration_cast<seconds>(clamped);
    // 2.5 s becomes 2 + 500000000 / 1e9.
    const double measured_sec
        = static_cast<double>(whole.count()) + static_cast<double>((clamped - whole).count()) / 1e9;
    // With the floor, 1000 configurations in 0 ns give 1000 / 0.000001 = 1e9 per second instead of
    // a division by zero.
    const double elapsed_sec = std::max(measured_sec, 0.000001);
    return {elapsed_sec, static_cast<double>(configs_tested) / elapsed_sec};
}

}  // namespace vindrel
