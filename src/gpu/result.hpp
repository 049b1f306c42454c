#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vindrel {

/// Engine identifier of the native GPU runner.
inline constexpr std::string_view gpu_engine_id = "native_webgpu_v1";
/// Mode identifier of a round computed on a GPU adapter.
inline constexpr std::string_view gpu_mode_id = "gpu_compute_native";
/// Engine identifier of the CPU fallback engine.
inline constexpr std::string_view cpu_engine_id = "native_cpu_fallback_v1";
/// Mode identifier of a round computed by the CPU fallback engine.
inline constexpr std::string_view cpu_mode_id = "cpu_fallback_native";

/// The best configuration of a grid and the grid's trade total.
struct BestResult {
    std::uint32_t config_id = 0;
    std::uint32_t fast_period = 0;
    std::uint32_t slow_period = 0;
    float pnl_pct = 0.0F;
    float trades_count = 0.0F;
    float win_rate = 0.0F;
    float final_capital = 0.0F;
    float total_trades_scanned = 0.0F;
};

/// The hardware that ran an evaluation.
struct AdapterSummary {
    bool supported = false;
    std::string vendor;
    std::string architecture;
    std::string device;
    std::string description;
};

/// The outcome of one benchmark run, whichever engine produced it.
struct BenchResult {
    bool success = true;
    std::string engine;
    std::string mode;
    std::string shader;
    std::uint32_t configs_tested = 0;
    std::uint32_t bars = 0;
    double elapsed_sec = 0.0;
    double configs_per_sec = 0.0;
    std::uint32_t workgroup_size = 0;
    BestResult best;
    AdapterSummary adapter;
};

/// Picks the best configuration of per-configuration records (four floats each, id order): the lowest id with
/// the greatest finite total_pnl_pct, id 0 when none is finite; floats beyond the data read as 0.0.
[[nodiscard]] BestResult summarize_grid(std::span<const float> records, std::uint32_t configs_tested);

/// The timed span of a run and the throughput it gives.
struct Throughput {
    double elapsed_sec;
    double configs_per_sec;
};

/// Seconds of a measured span (whole seconds plus nanoseconds / 1e9, negative counted as 0) raised to the
/// 0.000001 floor that keeps the throughput finite, and configs_tested divided by them.
[[nodiscard]] Throughput throughput(std::uint32_t configs_tested, std::chrono::nanoseconds measured);

}  // namespace vindrel
