#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <webgpu.h>

#include "gpu/result.hpp"

namespace vindrel {

/// What the GPU compute API reports about an adapter, copied out of its own structures.
struct AdapterDetails {
    std::string name;
    std::uint32_t vendor_id = 0;
    WGPUBackendType backend = WGPUBackendType_Undefined;
    WGPUAdapterType type = WGPUAdapterType_Unknown;
    std::string driver;
    std::string driver_info;
    std::uint32_t device_id = 0;

    bool operator==(const AdapterDetails&) const = default;
};

/// NVIDIA's PCI vendor id.
inline constexpr std::uint32_t nvidia_vendor_id = 0x10DE;

/// Vendor name of a PCI vendor id: AMD, NVIDIA, Intel or Apple for their ids, empty for 0, else "pci:0x" and the
/// id in lower-case hexadecimal of at least four digits.
[[nodiscard]] std::string vendor_name(std::uint32_t vendor_id);

/// Name of a graphics back-end: Vulkan, Metal, Dx12, Gl, BrowserWebGpu or Noop; empty for a value outside these.
[[nodiscard]] std::string_view backend_name(WGPUBackendType backend);

/// Name of an adapter type: DiscreteGpu, IntegratedGpu, Cpu, or Other for anything else.
[[nodiscard]] std::string_view adapter_type_name(WGPUAdapterType type);

/// The adapter line "type=<type>; driver=<driver>; info=<info>", every label present even when its text is empty.
[[nodiscard]] std::string adapter_description(std::string_view type, std::string_view driver, std::string_view info);

/// The summary of the adapter that ran an evaluation: supported, vendor, back-end, name and adapter line.
[[nodiscard]] AdapterSummary summarize_adapter(const AdapterDetails& details);

}  // namespace vindrel
