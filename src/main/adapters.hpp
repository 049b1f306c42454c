#pragma once

#include <string>
#include <vector>

#include "core/error.hpp"
#include "gpu/vulkan/devices.hpp"
#include "gpu/webgpu/adapter_list.hpp"
#include "gpu/webgpu/api.hpp"

namespace vindrel {

/// How `vindrel adapters` prints the listing.
enum class ListingFormat { Table, Json };

/// The listing as a table: a heading, then one row per adapter with its index, selector, name, device type,
/// driver and "yes" in the last column for the adapter a round uses.
[[nodiscard]] std::string adapters_table(const std::vector<ListedAdapter>& adapters);

/// The listing as an indented JSON list of objects, one per adapter, ending in a line feed.
[[nodiscard]] std::string adapters_json(const std::vector<ListedAdapter>& adapters);

/// The listing: the adapters surveyed through `webgpu`, with bus addresses from the Vulkan loader `vulkan` when it
/// answers (index selectors only when it does not); fails only when the survey fails.
[[nodiscard]] Result<std::vector<ListedAdapter>> survey_listing(const WebGpuApi& webgpu, const Result<VulkanApi>& vulkan);

/// `vindrel adapters`: prints the listing (`survey_listing`) in `format`; fails when the WebGPU library cannot be
/// loaded or the survey fails.
[[nodiscard]] Status run_adapters(const Result<WebGpuApi>& webgpu, const Result<VulkanApi>& vulkan, ListingFormat format);

}  // namespace vindrel
