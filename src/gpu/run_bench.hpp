#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/error.hpp"
#include "gpu/result.hpp"
#include "gpu/webgpu/api.hpp"
#include "gpu/webgpu/device.hpp"
#include "gpu/webgpu/runner.hpp"

namespace vindrel {

/// Start of the fallback reason; the GPU error's outermost message follows it.
inline constexpr std::string_view fallback_prefix = "WebGPU unavailable: ";

/// Whether a round whose GPU run fails may run the CPU engine instead: a pass runs at most one CPU round.
enum class CpuFallback { Allowed, Spent };

/// What a round's engines produced: the result (absent when the GPU failed and the CPU round was spent), and the
/// GPU's error when it failed.
struct EngineRun {
    std::optional<BenchResult> result;
    std::optional<Error> gpu_error;
};

/// Evaluates the round's grid with `gpu` (`engine_bench`) on the adapter `target` names (without one, the
/// high-performance adapter) and, only when it fails or there is no engine, and `fallback` allows it, the CPU engine
/// with the reason built from that error.
[[nodiscard]] asio::awaitable<Result<EngineRun>> run_engines(const Result<GpuEngine>& gpu,
    std::span<const float> flat_ohlcv, std::uint32_t requested, const std::optional<AdapterTarget>& target,
    CpuFallback fallback);

/// Runs the GPU runner on the adapter `target` names (without one, the high-performance adapter) through the
/// WebGPU functions of `webgpu` (which must outlive the operation) and, only when it fails or the functions could
/// not be loaded, and `fallback` allows it, the CPU engine with the reason built from that error.
[[nodiscard]] asio::awaitable<Result<EngineRun>> run_bench(const Result<WebGpuApi>& webgpu,
    std::span<const float> flat_ohlcv, std::uint32_t requested, const std::optional<AdapterTarget>& target,
    CpuFallback fallback);

}  // namespace vindrel
