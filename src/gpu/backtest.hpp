#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <span>

namespace vindrel {

// The rules both engines share. The WGSL kernel (webgpu/sma_kernel.wgsl) states the period rule, the shortest
// traded series and the workgroup size again in its own language; tests/gpu/webgpu/sma_kernel_test.cpp checks
// that the two agree.

/// The kernel's uniform record, laid out as the 16 bytes the shader reads.
struct Params {
    std::uint32_t n_bars = 0;
    std::uint32_t n_configs = 0;
    float capital_initial = 0.0F;
    float fee = 0.0F;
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
/// Smallest grid either engine evaluates.
inline constexpr std::uint32_t min_grid = 64;

/// The parameters both engines run a grid of `n_configs` configurations over `n_bars` closes with: the starting
/// capital and the fee above.
[[nodiscard]] constexpr Params grid_params(std::uint32_t n_bars, std::uint32_t n_configs)
{
    return {.n_bars = n_bars, .n_configs = n_configs, .capital_initial = capital_initial, .fee = fee};
}

/// The grid an engine whose largest grid is `largest` evaluates for a requested count: first at most `largest`,
/// then at least 64.
[[nodiscard]] constexpr std::uint32_t grid_size(std::uint32_t requested, std::uint32_t largest)
{
    return std::max(std::min(requested, largest), min_grid);
}

/// One configuration's output: total_pnl_pct, trades, win_rate, final_capital.
using Record = std::array<float, 4>;

/// The fast and slow SMA periods of a configuration.
struct Periods {
    std::uint32_t fast;
    std::uint32_t slow;
};

/// Ids between two that share a fast period, and between two that share a slow one.
inline constexpr std::uint32_t fast_period_cycle = 20;
inline constexpr std::uint32_t slow_period_cycle = 50;

/// The periods of a configuration id: fast 5 + id mod 20, slow 30 + id mod 50, the slow one raised to fast + 5
/// were it not above the fast one (which these ranges never need). Not inline: the vectorised engine's units,
/// compiled for wider instruction sets, call it too and must not lend the linker their copy.
[[nodiscard]] Periods periods_for(std::uint32_t config_id);

/// Configurations with distinct periods: ids m and m + 100 have the same periods, 100 being the least common
/// multiple of the two cycles, and so the same record.
inline constexpr std::uint32_t distinct_configs = std::lcm(fast_period_cycle, slow_period_cycle);

/// Evaluates one configuration exactly as the kernel does, in single precision with every operation
/// rounded on its own, so the record matches the GPU's bit for bit.
[[nodiscard]] Record evaluate_config(
    std::span<const float> closes, std::span<const float> prefix, const Params& params, std::uint32_t config_id);

}  // namespace vindrel
