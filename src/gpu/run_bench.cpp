/*
 * Tries the GPU engine once and turns its failure or absence into a CPU result or an empty one;
 * `run_bench` only wraps the WebGPU functions, or their load error, for `run_engines`.
 */
#include "gpu/run_bench.hpp"

#include <string>

#include "gpu/cpu/engine.hpp"
#include "gpu/webgpu/runner.hpp"

namespace vindrel {

asio::awaitable<Result<EngineRun>> run_engines(const Result<GpuEngine>& gpu, std::span<const float> flat_ohlcv,
    std::uint32_t requested, const std::optional<AdapterTarget>& target, CpuFallback fallback)
{
    const auto fall_back = [&](const Error& why) -> Result<EngineRun> {
        if (fallback == CpuFallback::Spent) {
            // This counts as a successful return, so callers must check `result` before reading
            // it; the outer error is left for a failing CPU engine.
            return EngineRun{.result = std::nullopt, .gpu_error = why};
        }
        auto cpu = run_cpu_bench(flat_ohlcv, requested, std::string(fallback_prefix) + why.message());
        if (!cpu) {
            return error_of(cpu);
        }
        return EngineRun{.result = std::move(*cpu), .gpu_error = why};
    };
    if (!gpu) {
        co_return fall_back(gpu.error());
    }
    auto result = engine_bench(*gpu, flat_ohlcv, requested, target);
    if (result) {
        co_return EngineRun{.result = std::move(*result), .gpu_error = std::nullopt};
    }
    co_return fall_back(result.error());
}

asio::awaitable<Result<EngineRun>> run_bench(const Result<WebGpuApi>& webgpu, std::span<const float> flat_ohlcv,
    std::uint32_t requested, const std::optional<AdapterTarget>& target, CpuFallback fallback)
{
    const Result<GpuEngine> gpu = webgpu ? Result<GpuEngine>(in_process_engine(*webgpu))
                                         : Result<GpuEngine>(std::unexpected(webgpu.error()));
    auto run = run_engines(gpu, flat_ohlcv, requested, target, fallback);
    // `run_engines` holds `gpu` by reference, so it is awaited here, while this coroutine's frame
    // still keeps that object alive.
    co_return co_await std::move(run);
}

}  // namespace vindrel
