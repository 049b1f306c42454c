#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "gpu/vulkan/devices.hpp"
#include "gpu/webgpu/adapter.hpp"

namespace vindrel {

/// One adapter of the listing: its place (from 1), the selector that names it, its bus address when known, what
/// WebGPU reports about it and whether a round uses it.
struct ListedAdapter {
    std::size_t index = 0;
    std::string selector;
    std::optional<PciAddress> pci;
    AdapterDetails details;
    bool selected = false;

    bool operator==(const ListedAdapter&) const = default;
};

/// Orders the adapters WebGPU lists (`listed`, in the loader's order) and gives each its selectors, taking bus
/// addresses from `vulkan` (the loader's devices, empty when Vulkan cannot be asked); `picked` is the adapter a
/// round uses, marked on the first listed adapter equal to it.
[[nodiscard]] std::vector<ListedAdapter> list_adapters(const std::vector<AdapterDetails>& listed,
    const std::vector<VulkanDevice>& vulkan, const std::optional<AdapterDetails>& picked);

}  // namespace vindrel
