// The GPU runner end to end on the machine's Vulkan device: the throughput it reports for its measured span,
// and what a whole call costs with the instance, adapter, device and pipeline set up from scratch.
#include <chrono>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <benchmark/benchmark.h>

#include "gpu/synthetic_series.hpp"
#include "gpu/webgpu/runner.hpp"

namespace {

// Turns the asynchronous runner into a blocking call by giving it a private event loop for one
// run. `rows` is only a view, so the caller's buffer has to stay alive until this returns.
vindrel::Result<vindrel::BenchResult> run_gpu_bench_now(
    const vindrel::WebGpuApi& api, std::span<const float> rows, std::uint32_t requested)
{
    asio::io_context loop;
    std::optional<vindrel::Result<vindrel::BenchResult>> outcome;
    asio::co_spawn(loop, vindrel::run_gpu_bench(api, rows, requested),
        [&](std::exception_ptr, vindrel::Result<vindrel::BenchResult> result) { outcome.emplace(std::move(result)); });
    // Returns once the loop has no work left, and by then the completion handler has filled
    // `outcome`, which the next line dereferences unchecked.
    loop.run();
    return std::move(*outcome);
}

void BM_GpuBench(benchmark::State& state)
{
    const auto& webgpu = vindrel::webgpu_api();
    if (!webgpu) {
        state.SkipWithError(("no WebGPU library: " + vindrel::render_chain(webgpu.error())).c_str());
        return;
    }
    const auto rows = vindrel::generate_flat_ohlcv();
    const auto configs = static_cast<std::uint32_t>(state.range(0));
    double configs_per_sec = 0.0;
    double call_sec = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto result = run_gpu_bench_now(*webgpu, rows, configs);
        call_sec += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!result) {
            state.SkipWithError(("no GPU run: " + vindrel::render_chain(result.error())).c_str());
            return;
        }
        // Adding up rates makes the counter an arithmetic mean over the calls: 100 and 300 report
        // 200, although the same work done at those two speeds averages 150 overall.
        configs_per_sec += result->configs_per_sec;
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["configs_per_sec"] = benchmark::Counter(configs_per_sec / iterations);
    state.counters["call_sec"] = benchmark::Counter(call_sec / iterations);
}
// Wall time is what counts here, since the calling thread's CPU time would leave out waiting for
// the device.
BENCHMARK(BM_GpuBench)->Arg(16384)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
