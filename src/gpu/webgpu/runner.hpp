#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/error.hpp"
#include "gpu/backtest.hpp"
#include "gpu/result.hpp"
#include "gpu/series.hpp"
#include "gpu/webgpu/api.hpp"
#include "gpu/webgpu/device.hpp"

namespace vindrel {

/// Largest grid the GPU runner evaluates in its one dispatch.
inline constexpr std::uint32_t max_gpu_grid = 200000;

/// What one GPU evaluation produced: the records of every configuration (four floats each, id order),
/// the adapter that ran them and the measured span from command recording to the mapped results, as measured and
/// as the round reports it.
struct GpuGrid {
    std::vector<float> records;
    AdapterSummary adapter;
    Throughput timing;
    std::chrono::nanoseconds measured{};
};

/// Evaluates a round's grid on a GPU: `n_configs` configurations over `series` on the adapter `target` names
/// (without one, the high-performance adapter), or why it could not.
using GpuEngine = std::function<Result<GpuGrid>(
    const Series& series, std::uint32_t n_configs, const std::optional<AdapterTarget>& target)>;

/// The engine that evaluates in this process through `api` with the round's kernel (`run_gpu_grid`); `api` must
/// outlive it.
[[nodiscard]] GpuEngine in_process_engine(const WebGpuApi& api);

/// Evaluates configurations 0 … n_configs − 1 over `series` with the WGSL kernel `wgsl` in one dispatch on the
/// adapter `target` names (`open_round_device`; without one, the high-performance adapter), reaching WebGPU only
/// through `api` and blocking until the results are read back (the adapter and device requests included), creating and
/// releasing every GPU object within the call and returning any failure.
[[nodiscard]] Result<GpuGrid> run_gpu_grid(const WebGpuApi& api, const Series& series, std::uint32_t n_configs,
    std::string_view wgsl, const std::optional<AdapterTarget>& target = std::nullopt);

/// Back-tests the requested count clamped to 64…200000 in one dispatch on the adapter `target` names through the WebGPU
/// functions of `api`, which must outlive the operation, creating and releasing every GPU object within the call, and
/// checks every record against the CPU engine (verify_grid) after the measured span; any failure, a record that differs
/// included, comes back as an error for the caller to fall back on.
[[nodiscard]] asio::awaitable<Result<BenchResult>> run_gpu_bench(const WebGpuApi& api,
    std::span<const float> flat_ohlcv, std::uint32_t requested,
    const std::optional<AdapterTarget>& target = std::nullopt);

/// `run_gpu_bench` with the grid evaluated by `engine`: the requested count clamped to 64…200000, every record
/// checked against the CPU engine after the measured span.
[[nodiscard]] Result<BenchResult> engine_bench(const GpuEngine& engine, std::span<const float> flat_ohlcv,
    std::uint32_t requested, const std::optional<AdapterTarget>& target);

}  // namespace vindrel
