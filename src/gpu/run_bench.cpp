#include "gpu/run_bench.hpp"

#include <string>

#include "gpu/cpu/engine.hpp"
#include "gpu/webgpu/runner.hpp"

namespace vindrel {

asio::awaitable<Result<EngineRun>> run_bench(const Result<WebGpuApi>& webgpu, std::span<const float> flat_ohlcv,
    std::uint32_t requested, const std::optional<AdapterTarget>& target, CpuFallback fallback)
{
    const auto fall_back = [&](const Error& why) -> Result<EngineRun> {
        if (fallback == CpuFallback::Spent) {
            return EngineRun{.result = std::nullopt, .gpu_error = why};
        }
        auto cpu = run_cpu_bench(flat_ohlcv, requested, std::string(fallback_prefix) + why.message());
        if (!cpu) {
            return error_of(cpu);
        }
        return EngineRun{.result = std::move(*cpu), .gpu_error = why};
    };
    if (!webgpu) {
        co_return fall_back(webgpu.error());
    }
    auto attempt = run_gpu_bench(*webgpu, flat_ohlcv, requested, target);
    auto gpu = co_await std::move(attempt);
    if (gpu) {
        co_return EngineRun{.result = std::move(*gpu), .gpu_error = std::nullopt};
    }
    co_return fall_back(gpu.error());
}

}  // namespace vindrel
