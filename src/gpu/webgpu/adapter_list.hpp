#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/adapter_choice.hpp"
#include "core/error.hpp"
#include "gpu/vulkan/devices.hpp"
#include "gpu/webgpu/adapter.hpp"
#include "gpu/webgpu/device.hpp"

namespace vindrel {

/// One adapter of the listing: its place (from 1), the selector that names it, its bus address when known, what
/// WebGPU reports about it and how a round asks for it, whether a high-performance request returns it and whether
/// a pass uses it.
struct ListedAdapter {
    std::size_t index = 0;
    std::string selector;
    std::optional<PciAddress> pci;
    AdapterTarget target;
    bool best = false;
    bool selected = false;

    bool operator==(const ListedAdapter&) const = default;
};

/// Orders the adapters WebGPU lists (`listed`, in the loader's order) and gives each its selectors, taking bus
/// addresses from `vulkan` (the loader's devices, empty when Vulkan cannot be asked); `picked` is the adapter a
/// high-performance request returns, marked `best` on the first listed adapter equal to it.
[[nodiscard]] std::vector<ListedAdapter> list_adapters(const std::vector<AdapterDetails>& listed,
    const std::vector<VulkanDevice>& vulkan, const std::optional<AdapterDetails>& picked);

/// The adapters a choice selects from a listing, in the listing's order, and what of the choice matched nothing.
struct AdapterSelection {
    std::vector<ListedAdapter> adapters;
    std::vector<std::string> unknown;    ///< selectors of the choice that name no listed adapter
    std::vector<std::string> unmatched;  ///< exclusions that name no listed adapter
    std::size_t excluded = 0;            ///< adapters the choice took that an exclusion removed

    bool operator==(const AdapterSelection&) const = default;
};

/// Applies `gpu` to `listing`: "all" takes every hardware adapter (a card two drivers list, once), or the `best`
/// one when there is none; "best" takes the `best` one; a list takes the adapters its selectors name (an index or
/// the selector shown); then the exclusions remove what they name.
[[nodiscard]] AdapterSelection select_adapters(const std::vector<ListedAdapter>& listing, const GpuConfig& gpu);

/// Marks `selected` the adapters of `listing` that `selection` holds, and only those.
void mark_selected(std::vector<ListedAdapter>& listing, const AdapterSelection& selection);

/// How warnings and a pass's lines name an adapter: "adapter N (SELECTOR)".
[[nodiscard]] std::string adapter_label(const ListedAdapter& adapter);

}  // namespace vindrel
