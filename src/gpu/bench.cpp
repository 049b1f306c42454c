/*
 * Runs the benchmark on the GPU and, if that fails, on the CPU, keeping the GPU's error beside the
 * CPU's result; the caller gets an error only when both fail.
 */
#include "gpu/bench.hpp"

#include <string>

#include "gpu/cpu_engine.hpp"
#include "gpu/gpu_runner.hpp"

namespace vindrel {

asio::awaitable<Result<EngineRun>> run_bench(std::span<const float> flat_ohlcv, std::uint32_t requested)
{
    auto attempt = run_gpu_bench(flat_ohlcv, requested);
    auto gpu = co_await std::move(attempt);
    if (gpu) {
        co_return EngineRun{.result = std::move(*gpu), .gpu_error = std::nullopt};
    }
    // Reads the GPU error's message before the error itself is moved out below.
    auto cpu = run_cpu_bench(flat_ohlcv, requested, std::string(fallback_prefix) + gpu.error().message());
    if (!cpu) {
        co_return error_of(cpu);
    }
    co_return EngineRun{.result = std::move(*cpu), .gpu_error = std::move(gpu.error())};
}

}  // namespace vindrel
