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

}  // namespace vindrel

namespace vindrel {
namespace {

bool names(const ListedAdapter& adapter, const std::string& selector)
{
    return selector == adapter.selector || selector == std::to_string(adapter.index);
}

// The second driver of a card keeps only its index selector, so the card is taken once, by its first driver.
bool is_second_driver(const ListedAdapter& adapter)
{
    return adapter.pci && !adapter.selector.starts_with("pci:");
}

}  // namespace

AdapterSelection select_adapters(const std::vector<ListedAdapter>& listing, const GpuConfig& gpu)
{
    AdapterSelection selection;
    std::vector<bool> taken(listing.size(), false);
    const auto take_where = [&](auto&& rule) {
        for (std::size_t i = 0; i < listing.size(); ++i) {
            taken[i] = taken[i] || rule(listing[i]);
        }
    };
    switch (gpu.adapters.set) {
    case AdapterSet::All:
        take_where([](const ListedAdapter& a) { return a.target.details.type != WGPUAdapterType_CPU && !is_second_driver(a); });
        if (std::ranges::none_of(taken, std::identity{})) {
            take_where([](const ListedAdapter& a) { return a.best; });
        }
        break;
    case AdapterSet::Best:
        take_where([](const ListedAdapter& a) { return a.best; });
        break;
    case AdapterSet::Listed:
        for (const std::string& selector : gpu.adapters.selectors) {
            if (std::ranges::none_of(listing, [&](const ListedAdapter& a) { return names(a, selector); })) {
                selection.unknown.push_back(selector);
            }
            take_where([&](const ListedAdapter& a) { return names(a, selector); });
        }
        break;
    }
    for (const std::string& selector : gpu.exclude) {
        bool matched = false;
        for (std::size_t i = 0; i < listing.size(); ++i) {
            if (names(listing[i], selector)) {
                matched = true;
                selection.excluded += taken[i] ? 1 : 0;
                taken[i] = false;
            }
        }
        if (!matched) {
            selection.unmatched.push_back(selector);
        }
    }
    for (std::size_t i = 0; i < listing.size(); ++i) {
        if (taken[i]) {
            selection.adapters.push_back(listing[i]);
        }
    }
    return selection;
}

void mark_selected(std::vector<ListedAdapter>& listing, const AdapterSelection& selection)
{
    for (ListedAdapter& adapter : listing) {
        adapter.selected = std::ranges::any_of(
            selection.adapters, [&](const ListedAdapter& chosen) { return chosen.index == adapter.index; });
    }
}

std::string adapter_label(const ListedAdapter& adapter)
{
    return "adapter " + std::to_string(adapter.index) + " (" + adapter.selector + ")";
}

}  // namespace vindrel
