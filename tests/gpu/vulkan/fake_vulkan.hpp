#pragma once

// A Vulkan loader for tests: a table whose entries answer from a list of devices the test describes, and which
// records what the code under test asked of it.
//
//     FakeVulkan fake;
//     fake.devices = {{.reported = {...}, .extensions = {"VK_EXT_pci_bus_info"}}};
//     auto devices = list_vulkan_devices(fake.table);

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/vulkan/devices.hpp"

namespace vindrel::testing {

/// One physical device of the fake: what its properties hold, the version it reports and the extensions it
/// offers; the driver and the bus address reach the caller only through the structures those extensions define.
struct FakeVulkanDevice {
    VulkanDevice reported;
    std::uint32_t api_version = vulkan_version(1, 1);
    std::vector<std::string> extensions;
};

/// The fake loader. Its entries are plain function pointers, so they find it through one process-wide slot: only
/// one fake may exist at a time.
struct FakeVulkan {
    FakeVulkan();
    ~FakeVulkan();
    FakeVulkan(const FakeVulkan&) = delete;
    FakeVulkan& operator=(const FakeVulkan&) = delete;

    std::vector<FakeVulkanDevice> devices;
    VkResult create_result = vk_success;
    VkResult enumerate_result = vk_success;

    std::uint32_t requested_api_version = 0;  ///< what the last instance asked for
    int live_instances = 0;                   ///< instances created and not yet destroyed
    std::vector<std::string> misuses;         ///< structures chained that the device does not offer
    VulkanApi table;
};

}  // namespace vindrel::testing
