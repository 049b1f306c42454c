#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/error.hpp"
#include "gpu/result.hpp"
#include "gpu/webgpu/api.hpp"

namespace vindrel {

/// Start of the fallback reason; the GPU error's outermost message follows it.
inline constexpr std::string_view fallback_prefix = "WebGPU unavailable: ";

/// What a round's engines produced: the result, and the GPU's error when the CPU engine stood in for it.
struct EngineRun {
    BenchResult result;
    std::optional<Error> gpu_error;
};

/// Runs the GPU runner through the WebGPU functions of `webgpu` (which must outlive the operation) and, only when
/// it fails or the functions could not be loaded, the CPU engine with the reason built from that error.
[[nodiscard]] asio::awaitable<Result<EngineRun>> run_bench(
    const Result<WebGpuApi>& webgpu, std::span<const float> flat_ohlcv, std::uint32_t requested);

}  // namespace vindrel
