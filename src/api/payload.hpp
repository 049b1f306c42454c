#pragma once

#include <string>
#include <string_view>

#include "config/config.hpp"
#include "gpu/result.hpp"
#include "system/system.hpp"

namespace vindrel {

/// Client identifier of a document whose result came from the CPU fallback (or any non-GPU mode).
inline constexpr std::string_view cpu_client_id = "vindrel_native_cpu_fallback_v0_1";
/// Client identifier of a document whose result came from the GPU runner.
inline constexpr std::string_view gpu_client_id = "vindrel_native_webgpu_v0_1";

/// The submission document as compact UTF-8 JSON: gpu, cpu, bench, display_name and source, in that order.
[[nodiscard]] std::string payload_document(
    const AppConfig& config, const BenchResult& result, const CpuSnapshot& snapshot);

}  // namespace vindrel
