/*
 * Keeps the series and the device probe's verdict in function-local statics, each computed on
 * first use and then shared by the tests of the process. The fixture's SetUp asks for the verdict;
 * the probe checks that the library loaded before it dereferences the table.
 */
#include "gpu/webgpu/gpu_device.hpp"

#include "core/error.hpp"
#include "gpu/synthetic_series.hpp"
#include "gpu/webgpu/runner.hpp"
#include "gpu/webgpu/sma_kernel.hpp"

namespace vindrel::testing {

const Series& synthetic_series()
{
    static const Series series = *extract_closes(generate_flat_ohlcv());
    return series;
}

const WebGpuApi& real_webgpu()
{
    return *webgpu_api();
}

std::optional<std::string> missing_device()
{
    static const std::optional<std::string> reason = []() -> std::optional<std::string> {
        if (const auto& webgpu = webgpu_api(); !webgpu) {
            return render_chain(webgpu.error());
        }
        const auto probe = run_gpu_grid(real_webgpu(), synthetic_series(), 64, kernel_wgsl());
        if (probe) {
            return std::nullopt;
        }
        // Only this message means a missing device. Another error fails the asking test, and the
        // cached empty reason lets later tests run.
        if (probe.error().message() == "no native GPU adapter available") {
            return render_chain(probe.error());
        }
        ADD_FAILURE() << "the GPU runner failed: " << render_chain(probe.error());
        return std::nullopt;
    }();
    return reason;
}

void VulkanDeviceTest::SetUp()
{
    if (const auto reason = missing_device()) {
        GTEST_SKIP() << "skipped: no Vulkan device for the GPU runner: " << *reason;
    }
}

}  // namespace vindrel::testing
