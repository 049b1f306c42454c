// A round's GPU grid at medium (16384 configurations) side by side: evaluated in this process, as the runner once
// did, and in the vindrel-gpu helper that vindrel now starts for every round. Both are whole calls: set-up,
// dispatch, read-back and the check of every record against the CPU engine; the helper's adds its process start,
// the loading of the WebGPU library and the answer's crossing.
#include <chrono>
#include <optional>

#include <benchmark/benchmark.h>

#include "gpu/helper/process.hpp"
#include "gpu/helper/requests.hpp"
#include "gpu/synthetic_series.hpp"
#include "gpu/webgpu/runner.hpp"

namespace {

constexpr std::uint32_t medium = 16384;

void measure(benchmark::State& state, const vindrel::GpuEngine& engine)
{
    const auto rows = vindrel::generate_flat_ohlcv();
    double elapsed_sec = 0.0;
    for (auto _ : state) {
        const auto result = vindrel::engine_bench(engine, rows, medium, std::nullopt);
        if (!result) {
            state.SkipWithError(("no GPU round: " + vindrel::render_chain(result.error())).c_str());
            return;
        }
        elapsed_sec += result->elapsed_sec;
    }
    state.counters["elapsed_sec"] = benchmark::Counter(elapsed_sec / static_cast<double>(state.iterations()));
}

void BM_RoundInProcess(benchmark::State& state)
{
    const auto& webgpu = vindrel::webgpu_api();
    if (!webgpu) {
        state.SkipWithError(("no WebGPU library: " + vindrel::render_chain(webgpu.error())).c_str());
        return;
    }
    measure(state, vindrel::in_process_engine(*webgpu));
}
BENCHMARK(BM_RoundInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RoundInHelper(benchmark::State& state)
{
    measure(state, vindrel::helper_engine(vindrel::installed_gpu_helper(), std::chrono::seconds(120), {}));
}
BENCHMARK(BM_RoundInHelper)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
