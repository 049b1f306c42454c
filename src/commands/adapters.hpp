#pragma once

#include <string>
#include <vector>

#include "config/adapter_choice.hpp"
#include "core/error.hpp"
#include "gpu/vulkan/devices.hpp"
#include "gpu/webgpu/adapter_list.hpp"
#include "gpu/webgpu/api.hpp"

namespace vindrel {

/// `adapters`: list the GPU adapters and their selectors, as a table or, with `json`, as JSON.
struct AdaptersCommand {
    bool json = false;
};

/// How `vindrel adapters` prints the listing.
enum class ListingFormat { Table, Json };

/// The listing as a table: a heading, then one row per adapter with its index, selector, name, device type,
/// driver and "yes" in the last column for the adapters a pass uses.
[[nodiscard]] std::string adapters_table(const std::vector<ListedAdapter>& adapters);

/// The listing as an indented JSON list of objects, one per adapter, ending in a line feed.
[[nodiscard]] std::string adapters_json(const std::vector<ListedAdapter>& adapters);

/// `vindrel adapters`: prints the listing (`survey_listing`) in `format`, marking the adapters `gpu` selects and
/// warning on standard error about its selectors that match none; when it lists no adapter, says so on standard
/// error and points at `vindrel doctor` (the JSON listing is then an empty list, the table nothing); fails when the
/// WebGPU library cannot be loaded or the survey fails.
[[nodiscard]] Status run_adapters(
    const Result<WebGpuApi>& webgpu, const Result<VulkanApi>& vulkan, const GpuConfig& gpu, ListingFormat format);

/// The same for a listing made elsewhere (the GPU helper's survey), failing with its error.
[[nodiscard]] Status run_adapters(
    Result<std::vector<ListedAdapter>> adapters, const GpuConfig& gpu, ListingFormat format);

}  // namespace vindrel
