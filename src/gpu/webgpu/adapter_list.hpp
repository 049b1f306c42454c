#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "gpu/vulkan/devices.hpp"
#include "gpu/webgpu/adapter.hpp"
#include "gpu/webgpu/api.hpp"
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

/// How warnings and a pass's lines name an adapter: "adapter N (SELECTOR)".
[[nodiscard]] std::string adapter_label(const ListedAdapter& adapter);

/// What one survey of the host's adapters found: WebGPU's answer, and the listing made of it.
struct SurveyedAdapters {
    Result<AdapterSurvey> survey;        ///< what `survey_adapters` returned
    std::vector<ListedAdapter> listing;  ///< empty when the survey failed
};

/// Surveys the adapters through `webgpu` and lists them (`list_adapters`) with bus addresses from the Vulkan loader
/// `vulkan` when it answers, index selectors only when it does not.
[[nodiscard]] SurveyedAdapters survey_host_adapters(const WebGpuApi& webgpu, const Result<VulkanApi>& vulkan);

/// The listing of `survey_host_adapters`; fails only when the survey fails ("could not list the GPU adapters").
[[nodiscard]] Result<std::vector<ListedAdapter>> survey_listing(
    const WebGpuApi& webgpu, const Result<VulkanApi>& vulkan);

}  // namespace vindrel
