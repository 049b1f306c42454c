#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "config/config.hpp"
#include "gpu/result.hpp"
#include "system/system.hpp"

namespace vindrel::testing {

/// A GPU result whose floats differ between their 32-bit and 64-bit shortest forms.
inline BenchResult sample_gpu_result()
{
    BenchResult result;
    result.success = true;
    result.engine = "native_webgpu_v1";
    result.mode = "gpu_compute_native";
    result.shader = "sma_crossover_v1";
    result.configs_tested = 16384;
    result.bars = 1024;
    result.elapsed_sec = 0.25;
    result.configs_per_sec = 65536.0;
    result.workgroup_size = 128;
    result.best = {7, 12, 37, 0.1F, 12.0F, 62.5F, 10350.0F, 196608.0F};
    result.adapter = {true, "Mesa", "", "llvmpipe (LLVM 15.0.6, 256 bits)", "Mesa 22.3.6"};
    return result;
}

/// A host description with plain values.
inline CpuSnapshot sample_snapshot()
{
    return {"AMD Ryzen 7 5800X 8-Core Processor", "linux x86_64", 16, 32};
}

/// A configuration with the display name "Ada" and the given endpoint and token.
inline AppConfig sample_config(std::string endpoint = ApiConfig::default_endpoint(), std::string token = "")
{
    AppConfig config;
    config.user.display_name = "Ada";
    config.api.endpoint = std::move(endpoint);
    config.api.auth_token = std::move(token);
    return config;
}

/// The document of the three samples above, byte for byte.
inline constexpr std::string_view sample_document =
    R"j({"gpu":{"supported":true,"vendor":"Mesa","architecture":"","device":"llvmpipe (LLVM 15.0.6, 256 bits)",)j"
    R"j("description":"Mesa 22.3.6","canonical":{}},)j"
    R"j("cpu":{"cores":16,"model_name":"AMD Ryzen 7 5800X 8-Core Processor",)j"
    R"j("platform":"linux x86_64","memory_gb":32},)j"
    R"j("bench":{"success":true,"engine":"native_webgpu_v1","mode":"gpu_compute_native","shader":"sma_crossover_v1",)j"
    R"j("configs_tested":16384,"bars":1024,"elapsed_sec":0.25,"configs_per_sec":65536.0,"workgroup_size":128,)j"
    R"j("best":{"config_id":7,"fast_period":12,"slow_period":37,"pnl_pct":0.1,"trades_count":12.0,"win_rate":62.5,)j"
    R"j("final_capital":10350.0,"total_trades_scanned":196608.0},)j"
    R"j("adapter":{"supported":true,"vendor":"Mesa","architecture":"","device":"llvmpipe (LLVM 15.0.6, 256 bits)",)j"
    R"j("description":"Mesa 22.3.6"}},)j"
    R"j("display_name":"Ada","source":"vindrel_native_webgpu_v0_1"})j";

}  // namespace vindrel::testing
