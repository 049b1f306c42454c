#include "gpu/run_bench.hpp"

#include <string>

#include "gpu/cpu/engine.hpp"
#include "gpu/webgpu/runner.hpp"

namespace vindrel {

asio::awaitable<Result<BenchResult>> run_bench(
    const Result<WebGpuApi>& webgpu, std::span<const float> flat_ohlcv, std::uint32_t requested)
{
    const auto fall_back = [&](const Error& why) {
        return run_cpu_bench(flat_ohlcv, requested, std::string(fallback_prefix) + why.message());
    };
    if (!webgpu) {
        co_return fall_back(webgpu.error());
    }
    auto attempt = run_gpu_bench(*webgpu, flat_ohlcv, requested);
    auto gpu = co_await std::move(attempt);
    if (gpu) {
        co_return gpu;
    }
    co_return fall_back(gpu.error());
}

}  // namespace vindrel
