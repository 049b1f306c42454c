#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace vindrel {

// The few Vulkan types the bus address survey passes to the loader, declared here with the loader's own layout so
// that building needs no Vulkan headers.
/// An instance of the loader.
using VkInstance = struct VkInstance_T*;
/// A device an instance lists.
using VkPhysicalDevice = struct VkPhysicalDevice_T*;
/// What a call returns: 0 for success, positive for partial success, negative for an error.
using VkResult = std::int32_t;

/// The call did what was asked.
inline constexpr VkResult vk_success = 0;
/// A list was cut to the room the caller gave.
inline constexpr VkResult vk_incomplete = 5;

/// A Vulkan version as the loader packs it: major (7 bits) and minor (10) above a 12-bit patch.
[[nodiscard]] constexpr std::uint32_t vulkan_version(std::uint32_t major, std::uint32_t minor)
{
    return (major << 22) | (minor << 12);
}

/// Who asks for the instance and the Vulkan version it needs.
struct VkApplicationInfo {
    std::uint32_t sType = 0;
    const void* pNext = nullptr;
    const char* pApplicationName = nullptr;
    std::uint32_t applicationVersion = 0;
    const char* pEngineName = nullptr;
    std::uint32_t engineVersion = 0;
    std::uint32_t apiVersion = 0;
};

/// What an instance is created with.
struct VkInstanceCreateInfo {
    std::uint32_t sType = 1;
    const void* pNext = nullptr;
    std::uint32_t flags = 0;
    const VkApplicationInfo* pApplicationInfo = nullptr;
    std::uint32_t enabledLayerCount = 0;
    const char* const* ppEnabledLayerNames = nullptr;
    std::uint32_t enabledExtensionCount = 0;
    const char* const* ppEnabledExtensionNames = nullptr;
};

/// One extension a device offers.
struct VkExtensionProperties {
    char extensionName[256];
    std::uint32_t specVersion;
};

/// What every device reports about itself.
struct VkPhysicalDeviceProperties {
    std::uint32_t apiVersion;
    std::uint32_t driverVersion;
    std::uint32_t vendorID;
    std::uint32_t deviceID;
    std::uint32_t deviceType;
    char deviceName[256];
    std::uint8_t pipelineCacheUUID[16];
    alignas(8) std::uint8_t limits[504];  // VkPhysicalDeviceLimits, unread
    std::uint8_t sparseProperties[20];    // VkPhysicalDeviceSparseProperties, unread
};
static_assert(sizeof(VkPhysicalDeviceProperties) == 824);

/// The properties, with a chain of further structures for the driver to fill.
struct VkPhysicalDeviceProperties2 {
    std::uint32_t sType = 1000059001;
    void* pNext = nullptr;
    VkPhysicalDeviceProperties properties{};
};

/// The driver's name and information (Vulkan 1.2, or VK_KHR_driver_properties).
struct VkPhysicalDeviceDriverProperties {
    std::uint32_t sType = 1000196000;
    void* pNext = nullptr;
    std::uint32_t driverID = 0;
    char driverName[256]{};
    char driverInfo[256]{};
    std::uint8_t conformanceVersion[4]{};
};

/// The device's PCI bus address (VK_EXT_pci_bus_info).
struct VkPhysicalDevicePCIBusInfoPropertiesEXT {
    std::uint32_t sType = 1000212000;
    void* pNext = nullptr;
    std::uint32_t pciDomain = 0;
    std::uint32_t pciBus = 0;
    std::uint32_t pciDevice = 0;
    std::uint32_t pciFunction = 0;
};

/// The Vulkan loader's entry points that the bus address survey calls, each of the loader's own type.
struct VulkanApi {
    VkResult (*vkCreateInstance)(const VkInstanceCreateInfo*, const void*, VkInstance*) = nullptr;
    void (*vkDestroyInstance)(VkInstance, const void*) = nullptr;
    VkResult (*vkEnumeratePhysicalDevices)(VkInstance, std::uint32_t*, VkPhysicalDevice*) = nullptr;
    void (*vkGetPhysicalDeviceProperties2)(VkPhysicalDevice, VkPhysicalDeviceProperties2*) = nullptr;
    VkResult (*vkEnumerateDeviceExtensionProperties)(
        VkPhysicalDevice, const char*, std::uint32_t*, VkExtensionProperties*) = nullptr;
};

/// File name of the Vulkan loader, as the dynamic loader finds it.
inline constexpr const char* vulkan_loader_name = "libvulkan.so.1";

/// Opens the Vulkan loader `library` (kept open for the process) and reads its entry points, or says why not.
[[nodiscard]] Result<VulkanApi> load_vulkan(const std::string& library);

/// A PCI bus address: domain, bus, device and function.
struct PciAddress {
    std::uint32_t domain = 0;
    std::uint32_t bus = 0;
    std::uint32_t device = 0;
    std::uint32_t function = 0;

    auto operator<=>(const PciAddress&) const = default;
};

/// The address as "DDDD:BB:DD.F" in lower-case hexadecimal.
[[nodiscard]] std::string pci_text(const PciAddress& address);

/// What Vulkan reports about one physical device: the fields WebGPU reports too, and its bus address when the
/// driver offers one.
struct VulkanDevice {
    std::uint32_t vendor_id = 0;
    std::uint32_t device_id = 0;
    std::string name;
    std::string driver;
    std::string driver_info;
    std::optional<PciAddress> pci;

    bool operator==(const VulkanDevice&) const = default;
};

/// The physical devices a Vulkan 1.1 instance of our own lists, in the loader's order, releasing the instance
/// before it returns; fails when the instance cannot be created or the devices cannot be listed.
[[nodiscard]] Result<std::vector<VulkanDevice>> list_vulkan_devices(const VulkanApi& api);

}  // namespace vindrel
