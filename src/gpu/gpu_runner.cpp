/*
 * Answers every bench request with an error, touching neither argument nor any GPU.
 */
#include "gpu/gpu_runner.hpp"

namespace vindrel {

asio::awaitable<Result<BenchResult>> run_gpu_bench(std::span<const float> /*flat_ohlcv*/, std::uint32_t /*requested*/)
{
    co_return fail("no native GPU adapter available", "this build has no WebGPU runner");
}

}  // namespace vindrel
