#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "gpu/vulkan/devices.hpp"
#include "gpu/webgpu/adapter.hpp"

namespace vindrel::testing {

/// What WebGPU reports about a Vulkan card of AMD's with Mesa's driver, unless told otherwise.
inline AdapterDetails gpu(std::uint32_t device_id, std::string name, WGPUAdapterType type = WGPUAdapterType_DiscreteGPU,
    std::string driver = "radv")
{
    return {
        .name = std::move(name),
        .vendor_id = 0x1002,
        .backend = WGPUBackendType_Vulkan,
        .type = type,
        .driver = std::move(driver),
        .driver_info = "Mesa 22.3.6",
        .device_id = device_id,
    };
}

/// What WebGPU reports about a software rasterizer of Mesa's.
inline AdapterDetails software(std::string name)
{
    AdapterDetails details = gpu(0, std::move(name), WGPUAdapterType_CPU, "llvmpipe");
    details.vendor_id = 0x10005;
    return details;
}

/// The Vulkan device that reports what `adapter` reports, at `pci`.
inline VulkanDevice device_of(const AdapterDetails& adapter, std::optional<PciAddress> pci)
{
    return {adapter.vendor_id, adapter.device_id, adapter.name, adapter.driver, adapter.driver_info, pci};
}

/// The bus address of a card in the first slot.
inline constexpr PciAddress bus_1{0, 0x01, 0, 0};

/// The bus address of a card in the third slot.
inline constexpr PciAddress bus_3{0, 0x03, 0, 0};

}  // namespace vindrel::testing
