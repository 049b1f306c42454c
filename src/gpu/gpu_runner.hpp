#pragma once

#include <cstdint>
#include <span>

#include <asio/awaitable.hpp>

#include "core/error.hpp"
#include "gpu/result.hpp"

namespace vindrel {

/// Largest grid the GPU runner evaluates in its one dispatch.
inline constexpr std::uint32_t max_gpu_grid = 200000;

/// Back-tests the requested count clamped to 64…200000 in one WebGPU dispatch, creating and releasing every
/// GPU object within the call; any failure comes back as an error for the caller to fall back on.
[[nodiscard]] asio::awaitable<Result<BenchResult>> run_gpu_bench(std::span<const float> flat_ohlcv, std::uint32_t requested);

}  // namespace vindrel
