#include "gpu/run_bench.hpp"

#include <string>

#include "gpu/cpu/engine.hpp"
#include "gpu/webgpu/runner.hpp"

namespace vindrel {

asio::awaitable<Result<BenchResult>> run_bench(std::span<const float> flat_ohlcv, std::uint32_t requested)
{
    auto attempt = run_gpu_bench(flat_ohlcv, requested);
    auto gpu = co_await std::move(attempt);
    if (gpu) {
        co_return gpu;
    }
    co_return run_cpu_bench(flat_ohlcv, requested, std::string(fallback_prefix) + gpu.error().message());
}

}  // namespace vindrel
