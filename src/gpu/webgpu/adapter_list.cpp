#include "gpu/webgpu/adapter_list.hpp"

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <tuple>

namespace vindrel {
namespace {

// What both lists report about a device, and so what a WebGPU adapter and a Vulkan device are matched on.
using DeviceKey = std::tuple<std::uint32_t, std::uint32_t, std::string, std::string, std::string>;

// WebGPU reports no bus address, so each adapter borrows the one of its Vulkan device. The two lists are matched
// group by group, a group being the devices that agree on vendor id, device id, name, driver and driver
// information; inside a group, identical cards pair up in the order each list gives them. A group whose two sides
// differ in size (a device one side filters out, or adapters of another back-end) cannot be paired one to one,
// and its adapters keep no address, so that no selector can name the wrong card.
std::vector<std::optional<PciAddress>> match_addresses(
    const std::vector<AdapterDetails>& listed, const std::vector<VulkanDevice>& vulkan)
{
    std::map<DeviceKey, std::vector<std::size_t>> adapters_of;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const AdapterDetails& a = listed[i];
        if (a.backend == WGPUBackendType_Vulkan) {
            adapters_of[{a.vendor_id, a.device_id, a.name, a.driver, a.driver_info}].push_back(i);
        }
    }
    std::map<DeviceKey, std::vector<const VulkanDevice*>> devices_of;
    for (const VulkanDevice& d : vulkan) {
        devices_of[{d.vendor_id, d.device_id, d.name, d.driver, d.driver_info}].push_back(&d);
    }
    std::vector<std::optional<PciAddress>> addresses(listed.size());
    for (const auto& [key, adapters] : adapters_of) {
        const auto devices = devices_of.find(key);
        if (devices == devices_of.end() || devices->second.size() != adapters.size()) {
            continue;
        }
        for (std::size_t i = 0; i < adapters.size(); ++i) {
            addresses[adapters[i]] = devices->second[i]->pci;
        }
    }
    return addresses;
}

}  // namespace

// The order: hardware adapters first, those with a bus address by address, then the rest in the loader's order;
// software rasterizers (device type Cpu) last, by the same rule. Two drivers of one card share its address: the
// first the loader lists keeps the address selector, the other is named by its index alone.
std::vector<ListedAdapter> list_adapters(const std::vector<AdapterDetails>& listed,
    const std::vector<VulkanDevice>& vulkan, const std::optional<AdapterDetails>& picked)
{
    const auto addresses = match_addresses(listed, vulkan);
    std::vector<std::size_t> order(listed.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto rank = [&](std::size_t i) {
        return std::tuple(listed[i].type == WGPUAdapterType_CPU, !addresses[i].has_value(),
            addresses[i].value_or(PciAddress{}), i);
    };
    std::ranges::sort(order, {}, rank);

    const auto first_picked = picked ? std::ranges::find(listed, *picked) : listed.end();
    std::set<PciAddress> named;
    std::vector<ListedAdapter> out;
    for (std::size_t place = 0; place < order.size(); ++place) {
        const std::size_t i = order[place];
        ListedAdapter adapter{
            .index = place + 1,
            .selector = std::to_string(place + 1),
            .pci = addresses[i],
            .target = {.details = listed[i],
                .occurrence = static_cast<std::size_t>(std::count(listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(i), listed[i]))},
            .best = first_picked != listed.end() && static_cast<std::size_t>(first_picked - listed.begin()) == i,
            .selected = false,
        };
        if (adapter.pci && named.insert(*adapter.pci).second) {
            adapter.selector = "pci:" + pci_text(*adapter.pci);
        }
        out.push_back(std::move(adapter));
    }
    return out;
}

std::string adapter_label(const ListedAdapter& adapter)
{
    return "adapter " + std::to_string(adapter.index) + " (" + adapter.selector + ")";
}

SurveyedAdapters survey_host_adapters(const WebGpuApi& webgpu, const Result<VulkanApi>& vulkan)
{
    SurveyedAdapters surveyed{.survey = survey_adapters(webgpu), .listing = {}};
    if (!surveyed.survey) {
        return surveyed;
    }
    // Without the loader's answer the adapters are still listed, each named by its index.
    std::vector<VulkanDevice> devices;
    if (vulkan) {
        if (auto listed = list_vulkan_devices(*vulkan)) {
            devices = std::move(*listed);
        }
    }
    const AdapterSurvey& survey = *surveyed.survey;
    surveyed.listing
        = list_adapters(survey.listed, devices, survey.picked ? std::optional(*survey.picked) : std::nullopt);
    return surveyed;
}

Result<std::vector<ListedAdapter>> survey_listing(const WebGpuApi& webgpu, const Result<VulkanApi>& vulkan)
{
    SurveyedAdapters surveyed = survey_host_adapters(webgpu, vulkan);
    if (!surveyed.survey) {
        return fail("could not list the GPU adapters", std::move(surveyed.survey.error()));
    }
    return std::move(surveyed.listing);
}

}  // namespace vindrel
