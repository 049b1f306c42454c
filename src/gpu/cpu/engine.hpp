#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/error.hpp"
#include "gpu/backtest.hpp"
#include "gpu/result.hpp"

namespace vindrel {

/// Largest grid the CPU engine evaluates.
inline constexpr std::uint32_t max_cpu_grid = 8192;

/// Runs the back-test on the CPU over the requested count clamped to 64…8192, timing only the
/// configuration loop; the result carries `fallback_reason` as its adapter description.
[[nodiscard]] Result<BenchResult> run_cpu_bench(
    std::span<const float> flat_ohlcv, std::uint32_t requested, std::string fallback_reason);

}  // namespace vindrel
