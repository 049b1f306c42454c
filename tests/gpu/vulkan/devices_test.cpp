/*
 * Tests how physical devices are listed through a table of Vulkan functions. Most tests set
 * devices or result codes on a FakeVulkan, pass its table to list_vulkan_devices, and then check
 * both the answer and what the fake recorded about the calls. The last test uses the host's own
 * loader and skips where there is no loader or no instance.
 */
#include "gpu/vulkan/devices.hpp"

#include <gtest/gtest.h>

#include "gpu/vulkan/fake_vulkan.hpp"

namespace vindrel {
namespace {

using testing::FakeVulkan;
using testing::FakeVulkanDevice;

TEST(VulkanDevices, ReadsWhatEachDeviceOffersThroughTheStructuresItDefines)
{
    FakeVulkan fake;
    const VulkanDevice card{0x1002, 0x73bf, "AMD Radeon RX 6800", "radv", "Mesa 22.3.6", PciAddress{0, 3, 0, 0}};
    const VulkanDevice newer{0x10de, 0x2684, "NVIDIA GeForce RTX 4090", "NVIDIA", "550.54", PciAddress{0, 1, 0, 0}};
    const VulkanDevice plain{0x10005, 0, "llvmpipe (LLVM 15.0.6, 256 bits)", "llvmpipe", "Mesa 22.3.6", std::nullopt};
    // The first device reports 1.1 and offers the driver structure as an extension, the second
    // reports 1.3, where it has been core since 1.2, and the third has neither.
    fake.devices = {
        {.reported = card, .extensions = {"VK_KHR_swapchain", "VK_KHR_driver_properties", "VK_EXT_pci_bus_info"}},
        {.reported = newer, .api_version = vulkan_version(1, 3), .extensions = {"VK_EXT_pci_bus_info"}},
        {.reported = plain, .extensions = {}},
    };
    const auto devices = list_vulkan_devices(fake.table);
    ASSERT_TRUE(devices) << devices.error().message();
    // The third device gives no right to ask for its driver, so both texts must come back empty.
    VulkanDevice unread_driver = plain;
    unread_driver.driver.clear();
    unread_driver.driver_info.clear();
    EXPECT_EQ(*devices, (std::vector<VulkanDevice>{card, newer, unread_driver}));
    // The message is evaluated only when the expectation fails, so front() is not reached on an
    // empty list.
    EXPECT_TRUE(fake.misuses.empty()) << fake.misuses.front();
    // vkGetPhysicalDeviceProperties2 is core from Vulkan 1.1 on.
    EXPECT_GE(fake.requested_api_version, vulkan_version(1, 1));
    EXPECT_EQ(fake.live_instances, 0);
}

TEST(VulkanDevices, FailsWhenTheLoaderCannotCreateAnInstanceOrListItsDevices)
{
    FakeVulkan fake;
    fake.create_result = -9;  // VK_ERROR_INCOMPATIBLE_DRIVER
    const auto no_instance = list_vulkan_devices(fake.table);
    ASSERT_FALSE(no_instance);
    EXPECT_EQ(no_instance.error().message(), "could not create a Vulkan instance");

    // Creation succeeds again, so the second call fails with an instance alive; the count of zero
    // below shows that this path destroys it too.
    fake.create_result = vk_success;
    fake.enumerate_result = -3;  // VK_ERROR_INITIALIZATION_FAILED
    const auto no_list = list_vulkan_devices(fake.table);
    ASSERT_FALSE(no_list);
    EXPECT_EQ(no_list.error().message(), "could not list the Vulkan devices");
    EXPECT_EQ(fake.live_instances, 0);
}

TEST(VulkanDevices, TheLoaderOfThisHostOpensAndListsItsDevices)
{
    const auto api = load_vulkan(vulkan_loader_name);
    if (!api) {
        GTEST_SKIP() << "no Vulkan loader here: " << api.error().message();
    }
    const auto devices = list_vulkan_devices(*api);
    if (!devices) {
        GTEST_SKIP() << "no Vulkan instance here: " << devices.error().message();
    }
    for (const VulkanDevice& device : *devices) {
        EXPECT_FALSE(device.name.empty());
    }
    const auto missing = load_vulkan("libvindrel-no-such-loader.so.1");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "could not load the Vulkan loader libvindrel-no-such-loader.so.1");
}

}  // namespace
}  // namespace vindrel
