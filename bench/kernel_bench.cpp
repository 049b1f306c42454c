// The GPU kernel's measured span against the kernel it replaced, run alternately in one benchmark so that both
// see the same load, and the cost of checking a GPU grid against the CPU engine.
#include <benchmark/benchmark.h>

#include <string_view>
#include <vector>

#include "gpu/backtest.hpp"
#include "gpu/cpu/simd.hpp"
#include "gpu/synthetic_series.hpp"
#include "gpu/verify.hpp"
#include "gpu/webgpu/runner.hpp"
#include "gpu/webgpu/sma_kernel.hpp"

namespace vindrel::bench {
/// The kernel text before its divisions were made independent of the device (baseline_sma_kernel.wgsl).
std::string_view baseline_kernel_wgsl();
}  // namespace vindrel::bench

namespace {

// Built on first use and then shared, so both kernels and both benchmarks work on the same input,
// and no later call pays for generating it.
const vindrel::Series& synthetic_series()
{
    static const vindrel::Series series = *vindrel::extract_closes(vindrel::generate_flat_ohlcv());
    return series;
}

// The counters come from the spans that the runs report themselves. The benchmark's own time
// column covers both whole calls of an iteration together.
void BM_KernelSpanAgainstBaseline(benchmark::State& state)
{
    const auto& webgpu = vindrel::webgpu_api();
    if (!webgpu) {
        state.SkipWithError(("no WebGPU library: " + vindrel::render_chain(webgpu.error())).c_str());
        return;
    }
    const auto configs = static_cast<std::uint32_t>(state.range(0));
    double baseline_sec = 0.0;
    double current_sec = 0.0;
    for (auto _ : state) {
        const auto baseline
            = vindrel::run_gpu_grid(*webgpu, synthetic_series(), configs, vindrel::bench::baseline_kernel_wgsl());
        const auto current = vindrel::run_gpu_grid(*webgpu, synthetic_series(), configs, vindrel::kernel_wgsl());
        // One failed run ends the benchmark, so the two sums hold the same number of runs.
        if (!baseline || !current) {
            state.SkipWithError("no GPU run");
            return;
        }
        baseline_sec += baseline->timing.elapsed_sec;
        current_sec += current->timing.elapsed_sec;
    }
    const auto iterations = static_cast<double>(state.iterations());
    // Seconds become milliseconds per run: 0.016 s summed over 8 iterations gives 2.
    state.counters["baseline_span_ms"] = benchmark::Counter(1e3 * baseline_sec / iterations);
    state.counters["span_ms"] = benchmark::Counter(1e3 * current_sec / iterations);
    // A ratio of the sums, so the iteration count cancels out and longer runs weigh more. Below 1
    // the current kernel is quicker: 3 ms against 4 ms gives 0.75.
    state.counters["span_ratio"] = benchmark::Counter(current_sec / baseline_sec);
}
BENCHMARK(BM_KernelSpanAgainstBaseline)
    ->Arg(16384)
    ->Arg(200000)
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The records are computed once, ahead of the loop, so only the check is timed. They come from the
// CPU engine itself and are expected to pass, which needs no GPU.
void BM_VerifyGrid(benchmark::State& state)
{
    const auto configs = static_cast<std::uint32_t>(state.range(0));
    const vindrel::Series& series = synthetic_series();
    const vindrel::Params params = vindrel::grid_params(static_cast<std::uint32_t>(series.closes.size()), configs);
    // Four floats per configuration, so 16384 configurations take 65536 floats.
    std::vector<float> records(std::size_t{4} * configs);
    vindrel::evaluate_configs(series.closes, series.prefix, params, {.first = 0, .count = configs}, records,
        vindrel::best_simd_level());
    for (auto _ : state) {
        const auto verified = vindrel::verify_grid(series, params, records);
        if (!verified) {
            state.SkipWithError("the CPU engine's own grid failed the check");
            return;
        }
    }
}
BENCHMARK(BM_VerifyGrid)->Arg(16384)->Arg(200000)->Unit(benchmark::kMicrosecond);

}  // namespace
