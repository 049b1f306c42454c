/*
 * Turns an adapter's numeric ids and enum values into the text shown for it. The name functions
 * each translate one value, and summarize_adapter combines them, putting the back-end's name in
 * the architecture field and the type and driver texts in the description line.
 */
#include "gpu/webgpu/adapter.hpp"

#include <array>
#include <charconv>

namespace vindrel {

std::string vendor_name(std::uint32_t vendor_id)
{
    switch (vendor_id) {
    case 0x1002:
    // AMD holds two PCI vendor ids.
    case 0x1022:
        return "AMD";
    case nvidia_vendor_id:
        return "NVIDIA";
    case 0x8086:
        return "Intel";
    case 0x106B:
        return "Apple";
    // Zero gives an empty name rather than "pci:0x0000".
    case 0:
        return {};
    default:
        break;
    }
    // Eight hexadecimal digits hold any 32-bit id, so the conversion cannot run out of room.
    std::array<char, 8> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), vendor_id, 16).ptr;
    const std::string hex(digits.data(), end);
    // An id of 0x5AC has three digits and becomes "pci:0x05ac". The size test keeps the unsigned
    // subtraction from wrapping when the id has more than four.
    return "pci:0x" + std::string(hex.size() < 4 ? 4 - hex.size() : 0, '0') + hex;
}

std::string_view backend_name(WGPUBackendType backend)
{
    switch (backend) {
    case WGPUBackendType_Vulkan:
        return "Vulkan";
    case WGPUBackendType_Metal:
        return "Metal";
    case WGPUBackendType_D3D12:
        return "Dx12";
    case WGPUBackendType_OpenGL:
    case WGPUBackendType_OpenGLES:
        return "Gl";
    case WGPUBackendType_WebGPU:
        return "BrowserWebGpu";
    case WGPUBackendType_Null:
        return "Noop";
    default:
        return {};
    }
}

std::string_view adapter_type_name(WGPUAdapterType type)
{
    switch (type) {
    case WGPUAdapterType_DiscreteGPU:
        return "DiscreteGpu";
    case WGPUAdapterType_IntegratedGPU:
        return "IntegratedGpu";
    case WGPUAdapterType_CPU:
        return "Cpu";
    default:
        return "Other";
    }
}

std::string adapter_description(std::string_view type, std::string_view driver, std::string_view info)
{
    std::string line = "type=";
    line += type;
    line += "; driver=";
    line += driver;
    line += "; info=";
    line += info;
    return line;
}

AdapterSummary summarize_adapter(const AdapterDetails& details)
{
    return {
        .supported = true,
        .vendor = vendor_name(details.vendor_id),
        .architecture = std::string(backend_name(details.backend)),
        .device = details.name,
        .description = adapter_description(adapter_type_name(details.type), details.driver, details.driver_info),
    };
}

}  // namespace vindrel
