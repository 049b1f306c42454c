#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace vindrel {

/// The kernel's uniform record, laid out as the 16 bytes the shader reads.
struct Params {
    std::uint32_t n_bars = 0;
    std::uint32_t n_configs = 0;
    float capital_initial = 10000.0F;
    float fee = 0.002F;
};
static_assert(sizeof(Params) == 16);

/// Cash every configuration starts with.
inline constexpr float capital_initial = 10000.0F;
/// Proportional fee charged on every fill.
inline constexpr float fee = 0.002F;
/// Invocations per workgroup, as the kernel declares.
inline constexpr std::uint32_t workgroup_size = 128;
/// Shortest series the kernel trades on: one more than the largest slow period.
inline constexpr std::uint32_t min_traded_bars = 80;

/// One configuration's output: total_pnl_pct, trades, win_rate, final_capital.
using Record = std::array<float, 4>;

/// The fast and slow SMA periods of a configuration.
struct Periods {
    std::uint32_t fast;
    std::uint32_t slow;
};

/// Derives the periods from a configuration id: fast 5 + id mod 20, slow 30 + id mod 50.
[[nodiscard]] constexpr Periods periods_for(std::uint32_t config_id)
{
    return {5 + config_id % 20, 30 + config_id % 50};
}

/// Configurations with distinct periods: ids m and m + 100 have the same periods, 100 being a multiple of
/// both 20 and 50, and so the same record.
inline constexpr std::uint32_t distinct_configs = 100;

/// Evaluates one configuration exactly as the kernel does, in single precision with every operation
/// rounded on its own, so the record matches the GPU's bit for bit.
[[nodiscard]] Record evaluate_config(
    std::span<const float> closes, std::span<const float> prefix, const Params& params, std::uint32_t config_id);

}  // namespace vindrel
