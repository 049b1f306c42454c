/*
 * Asks the Vulkan loader which physical devices exist and reads each one's ids, name, driver and,
 * where offered, PCI address. The function table that load_vulkan fills is what
 * list_vulkan_devices calls through: it creates a short-lived instance, fetches the device handles
 * and has each described while the instance is still alive. The results are copies, so they
 * outlast the instance.
 */
#include "gpu/vulkan/devices.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "core/shared_library.hpp"

namespace vindrel {
namespace {

// A fixed-size text field of the driver, which ends at its first NUL or at its end.
template <std::size_t N>
std::string text_of(const char (&field)[N])
{
    return {field, ::strnlen(field, N)};
}

// Asks twice, first for the number of extensions and then for the entries. A failure of either
// call counts as not offered, so the caller leaves the structure out of its chain and the device
// is still listed.
bool offers_extension(const VulkanApi& api, VkPhysicalDevice device, std::string_view wanted)
{
    std::uint32_t count = 0;
    if (api.vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr) != vk_success) {
        return false;
    }
    std::vector<VkExtensionProperties> extensions(count);
    const VkResult listed = api.vkEnumerateDeviceExtensionProperties(device, nullptr, &count, extensions.data());
    if (listed != vk_success && listed != vk_incomplete) {
        return false;
    }
    // The second call sets count to the entries it wrote, which may be fewer than the first call
    // announced; the rest are dropped.
    extensions.resize(std::min<std::size_t>(count, extensions.size()));
    return std::ranges::any_of(extensions, [&](const VkExtensionProperties& e) { return text_of(e.extensionName) == wanted; });
}

// A structure may join the properties chain only when the device offers what defines it; the first call learns
// the device's own version, the second fills the chain.
VulkanDevice describe(const VulkanApi& api, VkPhysicalDevice handle)
{
    VkPhysicalDeviceProperties2 plain{};
    api.vkGetPhysicalDeviceProperties2(handle, &plain);
    VkPhysicalDeviceDriverProperties driver{};
    VkPhysicalDevicePCIBusInfoPropertiesEXT bus{};
    VkPhysicalDeviceProperties2 chained{};
    // Driver properties are core from Vulkan 1.2, so the extension is searched for only on a
    // device that reports an older version.
    const bool has_driver = plain.properties.apiVersion >= vulkan_version(1, 2)
        || offers_extension(api, handle, "VK_KHR_driver_properties");
    const bool has_bus = offers_extension(api, handle, "VK_EXT_pci_bus_info");
    if (has_driver) {
        // The exchange puts the structure at the head of the chain and links it to the former
        // head. With both present the order is chained, bus, driver, null; with neither, pNext
        // stays null.
        driver.pNext = std::exchange(chained.pNext, &driver);
    }
    if (has_bus) {
        bus.pNext = std::exchange(chained.pNext, &bus);
    }
    // The driver and bus structures hold only their defaults until this call fills them through
    // the chain, so they are read after it.
    api.vkGetPhysicalDeviceProperties2(handle, &chained);
    VulkanDevice device{
        .vendor_id = chained.properties.vendorID,
        .device_id = chained.properties.deviceID,
        .name = text_of(chained.properties.deviceName),
        .driver = has_driver ? text_of(driver.driverName) : std::string(),
        .driver_info = has_driver ? text_of(driver.driverInfo) : std::string(),
        .pci = std::nullopt,
    };
    // Without the extension the address stays empty, since zeros would read as the real address
    // 0000:00:00.0.
    if (has_bus) {
        device.pci = PciAddress{bus.pciDomain, bus.pciBus, bus.pciDevice, bus.pciFunction};
    }
    return device;
}

}  // namespace

Result<VulkanApi> load_vulkan(const std::string& library)
{
    // Kept open: the WebGPU library opens the same loader, and closing it here gains nothing.
    return load_library<VulkanApi>("the Vulkan loader", library, [](EntryPoints& entries, VulkanApi& api) {
        entries.require("vkCreateInstance", api.vkCreateInstance);
        entries.require("vkDestroyInstance", api.vkDestroyInstance);
        entries.require("vkEnumeratePhysicalDevices", api.vkEnumeratePhysicalDevices);
        entries.require("vkGetPhysicalDeviceProperties2", api.vkGetPhysicalDeviceProperties2);
        entries.require("vkEnumerateDeviceExtensionProperties", api.vkEnumerateDeviceExtensionProperties);
    });
}

std::string pci_text(const PciAddress& address)
{
    std::array<char, 32> text{};
    // The widths are minimums: domain 0, bus 10, device 0, function 1 gives "0000:0a:00.1". The
    // temperature code uses this text as a sysfs directory name, so padding and case must stay as
    // they are.
    const int length = std::snprintf(text.data(), text.size(), "%04x:%02x:%02x.%x", address.domain, address.bus,
        address.device, address.function);
    return {text.data(), static_cast<std::size_t>(std::max(length, 0))};
}

Result<std::vector<VulkanDevice>> list_vulkan_devices(const VulkanApi& api)
{
    // Version 1.1 is the first with vkGetPhysicalDeviceProperties2 in its core, which lets it be
    // called without enabling an instance extension.
    const VkApplicationInfo application{.pApplicationName = "vindrel", .apiVersion = vulkan_version(1, 1)};
    const VkInstanceCreateInfo create{.pApplicationInfo = &application};
    VkInstance instance = nullptr;
    if (const VkResult created = api.vkCreateInstance(&create, nullptr, &instance); created != vk_success) {
        return fail("could not create a Vulkan instance", "VkResult " + std::to_string(created));
    }
    // The instance goes on every path out, the failed listings included.
    struct Release {
        const VulkanApi& api;
        VkInstance instance;
        ~Release() { api.vkDestroyInstance(instance, nullptr); }
    } release{api, instance};
    std::uint32_t count = 0;
    if (const VkResult counted = api.vkEnumeratePhysicalDevices(instance, &count, nullptr); counted != vk_success) {
        return fail("could not list the Vulkan devices", "VkResult " + std::to_string(counted));
    }
    std::vector<VkPhysicalDevice> handles(count);
    const VkResult listed = api.vkEnumeratePhysicalDevices(instance, &count, handles.data());
    // An incomplete result means that more devices turned up after the count was taken; those that
    // fitted are still valid, so the listing goes on.
    if (listed != vk_success && listed != vk_incomplete) {
        return fail("could not list the Vulkan devices", "VkResult " + std::to_string(listed));
    }
    handles.resize(std::min<std::size_t>(count, handles.size()));
    std::vector<VulkanDevice> devices;
    for (VkPhysicalDevice handle : handles) {
        // The handles belong to the instance, so every device must be described before the release
        // at the end of this scope.
        devices.push_back(describe(api, handle));
    }
    return devices;
}

}  // namespace vindrel
