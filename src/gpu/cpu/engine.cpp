/*
 * Runs the back-test grid on the CPU and packs the outcome as a BenchResult. The closes and their
 * prefix sums come first, then the whole grid is evaluated into one flat record array, from which
 * the summary is drawn. A failed extraction is returned before any of that.
 */
#include "gpu/cpu/engine.hpp"

#include <chrono>
#include <vector>

#include "gpu/backtest.hpp"
#include "gpu/cpu/simd.hpp"
#include "gpu/series.hpp"

namespace vindrel {

Result<BenchResult> run_cpu_bench(std::span<const float> flat_ohlcv, std::uint32_t requested, std::string fallback_reason)
{
    auto series = extract_closes(flat_ohlcv);
    if (!series) {
        return error_of(series);
    }
    const std::uint32_t count = grid_size(requested, max_cpu_grid);
    const Params params = grid_params(static_cast<std::uint32_t>(series->closes.size()), count);
    // Four floats per configuration, those of id k starting at 4 * k.
    std::vector<float> records(std::size_t{4} * count, 0.0F);
    const SimdLevel level = best_simd_level();

    // Allocation and the choice of SIMD level come before the clock starts and the summary after
    // it stops, so none of them counts.
    const auto start = std::chrono::steady_clock::now();
    evaluate_configs(series->closes, series->prefix, params, {.first = 0, .count = count}, records, level);
    const auto stop = std::chrono::steady_clock::now();

    const Throughput timing = throughput(count, stop - start);
    return BenchResult{
        .success = true,
        .engine = std::string(cpu_engine_id),
        .mode = std::string(cpu_mode_id),
        .shader = "sma_prefix_parallel_v1_cpu_mirror",
        .configs_tested = count,
        .bars = params.n_bars,
        .elapsed_sec = timing.elapsed_sec,
        .configs_per_sec = timing.configs_per_sec,
        .workgroup_size = 0,
        .best = summarize_grid(records, count),
        .adapter = {.supported = false, .vendor = {}, .architecture = {}, .device = "CPU fallback",
            .description = std::move(fallback_reason)},
    };
}

}  // namespace vindrel
