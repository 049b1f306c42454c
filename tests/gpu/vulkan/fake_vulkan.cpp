/*
 * Answers five Vulkan entry points from the lists and result codes of the FakeVulkan that is
 * alive. The functions take no user pointer, so they read the fake through `active`, which the
 * constructor sets and the destructor clears; the table can be called only between the two. The
 * two listing functions follow Vulkan's pattern of two calls, first with a null array for the
 * count, then with an array to fill. A request that a device does not support is noted in
 * `misuses`, for the test to check afterwards.
 */
#include "gpu/vulkan/fake_vulkan.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vindrel::testing {
namespace {

FakeVulkan* active = nullptr;
// An arbitrary address that is not null; it is handed out and compared here, never dereferenced.
VkInstance_T* const the_instance = reinterpret_cast<VkInstance_T*>(0x1000);

// A device's handle is its place in the list plus one, so that no handle is null.
const FakeVulkanDevice& device_of(VkPhysicalDevice handle)
{
    // Handle 1 is the first device. A null handle wraps round to the largest index, and at()
    // throws instead of reading outside the list.
    return active->devices.at(reinterpret_cast<std::uintptr_t>(handle) - 1);
}

bool offers(const FakeVulkanDevice& device, const std::string& extension)
{
    return std::ranges::find(device.extensions, extension) != device.extensions.end();
}

// Cuts the text to N - 1 bytes and zeroes the rest, so the field always ends in a null: with N =
// 256, a text of 300 bytes keeps its first 255.
template <std::size_t N>
void copy_text(char (&field)[N], const std::string& text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

VkResult create_instance(const VkInstanceCreateInfo* info, const void* /*allocator*/, VkInstance* instance)
{
    // The application info is optional in Vulkan, and 0 stands for its absence. The version is
    // recorded before the result is chosen, so a failed creation leaves it too.
    active->requested_api_version = info->pApplicationInfo != nullptr ? info->pApplicationInfo->apiVersion : 0;
    if (active->create_result != vk_success) {
        return active->create_result;
    }
    ++active->live_instances;
    *instance = the_instance;
    return vk_success;
}

void destroy_instance(VkInstance instance, const void* /*allocator*/)
{
    // Vulkan allows a null instance here, which must not lower the count.
    if (instance == the_instance) {
        --active->live_instances;
    }
}

VkResult enumerate_devices(VkInstance /*instance*/, std::uint32_t* count, VkPhysicalDevice* handles)
{
    if (active->enumerate_result != vk_success) {
        return active->enumerate_result;
    }
    if (handles == nullptr) {
        *count = static_cast<std::uint32_t>(active->devices.size());
        return vk_success;
    }
    *count = std::min(*count, static_cast<std::uint32_t>(active->devices.size()));
    for (std::uint32_t i = 0; i < *count; ++i) {
        // The inverse of device_of: place i becomes handle i + 1.
        handles[i] = reinterpret_cast<VkPhysicalDevice>(static_cast<std::uintptr_t>(i) + 1);
    }
    // With three devices and room for two, two handles are written, the count stays 2 and the
    // result is vk_incomplete.
    return *count < active->devices.size() ? vk_incomplete : vk_success;
}

void get_properties(VkPhysicalDevice handle, VkPhysicalDeviceProperties2* properties)
{
    const FakeVulkanDevice& device = device_of(handle);
    properties->properties.apiVersion = device.api_version;
    properties->properties.vendorID = device.reported.vendor_id;
    properties->properties.deviceID = device.reported.device_id;
    copy_text(properties->properties.deviceName, device.reported.name);
    const bool driver_known = device.api_version >= vulkan_version(1, 2) || offers(device, "VK_KHR_driver_properties");
    // Each chained Vulkan structure begins with its sType, a 32-bit value, so the first word tells
    // which type to cast to before its pNext can be followed.
    for (auto* next = static_cast<std::uint32_t*>(properties->pNext); next != nullptr;) {
        if (*next == VkPhysicalDeviceDriverProperties{}.sType) {
            auto* driver = reinterpret_cast<VkPhysicalDeviceDriverProperties*>(next);
            // A misuse is noted here but the texts are still filled in, unlike the bus address
            // below, which is then left untouched.
            if (!driver_known) {
                active->misuses.push_back("driver properties");
            }
            copy_text(driver->driverName, device.reported.driver);
            copy_text(driver->driverInfo, device.reported.driver_info);
            next = static_cast<std::uint32_t*>(driver->pNext);
        } else if (*next == VkPhysicalDevicePCIBusInfoPropertiesEXT{}.sType) {
            auto* bus = reinterpret_cast<VkPhysicalDevicePCIBusInfoPropertiesEXT*>(next);
            // A device that lists the extension but has no address counts as a misuse as well,
            // since there would be nothing to copy.
            if (!offers(device, "VK_EXT_pci_bus_info") || !device.reported.pci) {
                active->misuses.push_back("bus information");
            } else {
                bus->pciDomain = device.reported.pci->domain;
                bus->pciBus = device.reported.pci->bus;
                bus->pciDevice = device.reported.pci->device;
                bus->pciFunction = device.reported.pci->function;
            }
            next = static_cast<std::uint32_t*>(bus->pNext);
        } else {
            // The walk ends here, so structures chained behind an unknown one are not filled.
            active->misuses.push_back("unknown structure " + std::to_string(*next));
            return;
        }
    }
}

VkResult enumerate_extensions(VkPhysicalDevice handle, const char* /*layer*/, std::uint32_t* count,
    VkExtensionProperties* extensions)
{
    const FakeVulkanDevice& device = device_of(handle);
    if (extensions == nullptr) {
        *count = static_cast<std::uint32_t>(device.extensions.size());
        return vk_success;
    }
    *count = std::min(*count, static_cast<std::uint32_t>(device.extensions.size()));
    for (std::uint32_t i = 0; i < *count; ++i) {
        copy_text(extensions[i].extensionName, device.extensions[i]);
        extensions[i].specVersion = 1;
    }
    return *count < device.extensions.size() ? vk_incomplete : vk_success;
}

}  // namespace

FakeVulkan::FakeVulkan()
{
    // Checked before `active` changes; otherwise the first fake's table would answer from the
    // second one's devices.
    if (active != nullptr) {
        std::fputs("FakeVulkan: a second fake while the first is alive\n", stderr);
        std::abort();
    }
    active = this;
    table = {
        .vkCreateInstance = create_instance,
        .vkDestroyInstance = destroy_instance,
        .vkEnumeratePhysicalDevices = enumerate_devices,
        .vkGetPhysicalDeviceProperties2 = get_properties,
        .vkEnumerateDeviceExtensionProperties = enumerate_extensions,
    };
}

FakeVulkan::~FakeVulkan()
{
    // Frees the slot, so that the next test can build its own fake.
    active = nullptr;
}

}  // namespace vindrel::testing
