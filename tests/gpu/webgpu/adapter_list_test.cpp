/*
 * Tests how adapters are matched with Vulkan devices to learn their bus addresses, and then
 * sorted, numbered and given selectors. Most tests build adapters with gpu or software, derive the
 * matching Vulkan devices with device_of, call list_adapters with an optional picked adapter, and
 * compare the result through rows_of. The last test goes through survey_listing on a real device,
 * with the adapter's information partly replaced and a fake Vulkan loader beside it.
 */
#include "gpu/webgpu/adapter_list.hpp"

#include <gtest/gtest.h>

#include "gpu/vulkan/fake_vulkan.hpp"
#include "gpu/webgpu/fake_webgpu.hpp"
#include "gpu/webgpu/gpu_device.hpp"
#include "gpu/webgpu/sample_adapters.hpp"

namespace vindrel {
namespace {

using testing::bus_1;
using testing::bus_3;
using testing::device_of;
using testing::FakeVulkan;
using testing::FakeWebGpu;
using testing::gpu;
using testing::software;

// The listing as (selector, name, address) rows, which is what each case decides.
struct Row {
    std::string selector;
    std::string name;
    std::optional<std::string> pci;

    bool operator==(const Row&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Row's namespace. A dash
// stands for a missing address.
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.selector << " " << row.name << " " << row.pci.value_or("-");
}

std::vector<Row> rows_of(const std::vector<ListedAdapter>& adapters)
{
    std::vector<Row> rows;
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        // The index is the position in the finished listing, counted from 1. It is checked here
        // for every case, which is why Row does not carry it.
        EXPECT_EQ(adapters[i].index, i + 1);
        rows.push_back({adapters[i].selector, adapters[i].target.details.name,
            adapters[i].pci ? std::optional(pci_text(*adapters[i].pci)) : std::nullopt});
    }
    return rows;
}

// Each field shows something about the format: 0x10 needs padding to four digits, 0xc1 and 0x1f
// contain letters, and 7 is the highest function number PCI has.
constexpr PciAddress bus_c1{0x10, 0xc1, 0x1f, 7};

TEST(AdapterList, OrdersHardwareByBusAddressThenLoaderOrderWithSoftwareLast)
{
    const auto lavapipe = software("llvmpipe");
    const auto second = gpu(0x73bf, "AMD Radeon RX 6800");
    const auto first = gpu(0x744c, "AMD Radeon RX 7900");
    const auto no_address = gpu(0x1638, "AMD Radeon Graphics", WGPUAdapterType_IntegratedGPU);
    // The input is nearly the reverse of the expected order. The card without an address is second
    // here but third in the listing, and its selector is \"3\", the place in the listing rather
    // than in the input.
    const auto listed = list_adapters({lavapipe, no_address, second, first},
        {device_of(lavapipe, std::nullopt), device_of(no_address, std::nullopt), device_of(second, bus_3),
            device_of(first, bus_1)},
        std::nullopt);
    EXPECT_EQ(rows_of(listed), (std::vector<Row>{
                                   {"pci:0000:01:00.0", "AMD Radeon RX 7900", "0000:01:00.0"},
                                   {"pci:0000:03:00.0", "AMD Radeon RX 6800", "0000:03:00.0"},
                                   {"3", "AMD Radeon Graphics", std::nullopt},
                                   {"4", "llvmpipe", std::nullopt},
                               }));
}

TEST(AdapterList, WritesTheAddressInLowerCaseHexadecimalWithTheDomain)
{
    EXPECT_EQ(pci_text(bus_c1), "0010:c1:1f.7");
    EXPECT_EQ(pci_text({0xabcd, 0xff, 0x1f, 7}), "abcd:ff:1f.7");
}

TEST(AdapterList, PairsIdenticalCardsInTheOrderOfEachList)
{
    const auto card = gpu(0x73bf, "AMD Radeon RX 6800");
    const auto listed = list_adapters({card, card}, {device_of(card, bus_3), device_of(card, bus_1)}, std::nullopt);
    // The loader's first card is the one at bus 3, so it keeps that address and sorts second.
    EXPECT_EQ(rows_of(listed), (std::vector<Row>{
                                   {"pci:0000:01:00.0", "AMD Radeon RX 6800", "0000:01:00.0"},
                                   {"pci:0000:03:00.0", "AMD Radeon RX 6800", "0000:03:00.0"},
                               }));
}

// Adapters and Vulkan devices with equal details form a group, and addresses are given only when
// both sides of it have the same number of members. Otherwise nothing tells which address belongs
// to which adapter, so the whole group goes without.
TEST(AdapterList, LeavesAGroupThatCannotBePairedOneToOneWithIndexSelectors)
{
    const auto card = gpu(0x73bf, "AMD Radeon RX 6800");
    const auto other = gpu(0x744c, "AMD Radeon RX 7900");
    // Only the driver information differs, which is enough to keep the two from matching.
    auto renamed = device_of(other, bus_c1);
    renamed.driver_info = "Mesa 24.0";
    // In the first case one adapter faces two equal Vulkan devices and gets no address, while the
    // other card still pairs one to one. Having an address, that card moves ahead of the one
    // listed before it. In the last case nothing has an address, so the input order stays.
    struct Case {
        const char* name;
        std::vector<AdapterDetails> listed;
        std::vector<VulkanDevice> vulkan;
        std::vector<Row> rows;
    } const cases[] = {
        {"more Vulkan devices than adapters", {card, other}, {device_of(card, bus_3), device_of(card, bus_1),
            device_of(other, bus_c1)}, {{"pci:0010:c1:1f.7", other.name, "0010:c1:1f.7"}, {"2", card.name, std::nullopt}}},
        {"more adapters than Vulkan devices", {card, card}, {device_of(card, bus_3)},
            {{"1", card.name, std::nullopt}, {"2", card.name, std::nullopt}}},
        {"driver information differs", {other}, {renamed}, {{"1", other.name, std::nullopt}}},
        {"no Vulkan answer", {card, other}, {}, {{"1", card.name, std::nullopt}, {"2", other.name, std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rows_of(list_adapters(c.listed, c.vulkan, std::nullopt)), c.rows);
    }
}

TEST(AdapterList, AnotherBackEndsAdapterTakesNoVulkanAddress)
{
    auto gl = gpu(0x73bf, "AMD Radeon RX 6800");
    gl.backend = WGPUBackendType_OpenGL;
    // The Vulkan device is derived from this very adapter, so the back end is the only reason for
    // it to get no address.
    EXPECT_EQ(rows_of(list_adapters({gl}, {device_of(gl, bus_1)}, std::nullopt)),
        (std::vector<Row>{{"1", gl.name, std::nullopt}}));
}

TEST(AdapterList, OneCardUnderTwoDriversHasOneAddressSelectorForTheFirstTheLoaderLists)
{
    const auto vendor_driver = gpu(0x73bf, "AMD Radeon RX 6800", WGPUAdapterType_DiscreteGPU, "AMD proprietary driver");
    const auto mesa_driver = gpu(0x73bf, "AMD Radeon RX 6800", WGPUAdapterType_DiscreteGPU, "radv");
    // The Vulkan devices come in the opposite order to the adapters, so each pair has to be found
    // by its driver and not by its place.
    const auto listed = list_adapters({mesa_driver, vendor_driver},
        {device_of(vendor_driver, bus_1), device_of(mesa_driver, bus_1)}, std::nullopt);
    // Both rows keep the address, but only the first may use it as its selector, so that a
    // selector names one adapter. The equal addresses leave the input order to decide which is
    // first. This is an ASSERT because the lines below index the list.
    ASSERT_EQ(rows_of(listed), (std::vector<Row>{
                                   {"pci:0000:01:00.0", "AMD Radeon RX 6800", "0000:01:00.0"},
                                   {"2", "AMD Radeon RX 6800", "0000:01:00.0"},
                               }));
    // The rows look the same for both drivers, so the order is checked on the driver names.
    EXPECT_EQ(listed[0].target.details.driver, "radv");
    EXPECT_EQ(listed[1].target.details.driver, "AMD proprietary driver");
}

TEST(AdapterList, MarksOnlyTheFirstAdapterEqualToThePickedOne)
{
    const auto lavapipe = software("llvmpipe");
    const auto card = gpu(0x73bf, "AMD Radeon RX 6800");
    // The card sorts ahead of the two equal software adapters, so the picked one is found at place
    // 1. Its twin at place 2 is not marked and differs only in its occurrence, 1 instead of 0.
    const auto picked_software = list_adapters({lavapipe, card, lavapipe}, {}, lavapipe);
    ASSERT_EQ(picked_software.size(), 3U);
    EXPECT_FALSE(picked_software[0].best);
    EXPECT_TRUE(picked_software[1].best);
    EXPECT_FALSE(picked_software[2].best);
    EXPECT_EQ(picked_software[1].target.occurrence, 0U);
    EXPECT_EQ(picked_software[2].target.occurrence, 1U);
    for (const auto& adapter : list_adapters({lavapipe, card}, {}, std::nullopt)) {
        EXPECT_FALSE(adapter.best);
    }
    // A picked adapter is not added to a listing that lacks it.
    EXPECT_TRUE(list_adapters({}, {}, card).empty());
}

using AdaptersOnADevice = testing::VulkanDeviceTest;

// The device here is made to look like a discrete card, and the Vulkan loader to report that card on a bus: the
// listing pairs the two and names the adapter by its address.
TEST_F(AdaptersOnADevice, TakesTheBusAddressOfTheMatchingVulkanDevice)
{
    FakeWebGpu webgpu(testing::real_webgpu());
    webgpu.overrides.wgpuAdapterGetInfo = [&](WGPUAdapter adapter, WGPUAdapterInfo* info) {
        // The real call comes first because it fills the whole structure; the two assignments
        // after it would otherwise be overwritten. The name and driver remain the device's own.
        const WGPUStatus status = webgpu.real.wgpuAdapterGetInfo(adapter, info);
        info->adapterType = WGPUAdapterType_DiscreteGPU;
        info->deviceID = 0x73bf;
        return status;
    };
    // This first survey reads the details with the replacements applied. The Vulkan device below
    // copies them, since the two pair only when they agree.
    const auto survey = survey_adapters(webgpu.table);
    ASSERT_TRUE(survey) << survey.error().message();
    ASSERT_FALSE(survey->listed.empty());
    const AdapterDetails& first = survey->listed.front();

    FakeVulkan vulkan;
    vulkan.devices = {{.reported = {first.vendor_id, first.device_id, first.name, first.driver, first.driver_info,
                           PciAddress{0, 0xc1, 0, 0}},
        .extensions = {"VK_KHR_driver_properties", "VK_EXT_pci_bus_info"}}};
    const auto listing = survey_listing(webgpu.table, vulkan.table);
    ASSERT_TRUE(listing) << listing.error().message();
    ASSERT_EQ(listing->size(), survey->listed.size());
    EXPECT_EQ(listing->front().target.details, first);
    // With several adapters, another one might have the same details as the first, and a single
    // Vulkan device could then not be paired. The address is therefore expected only when there is
    // one adapter.
    if (survey->listed.size() == 1) {
        EXPECT_EQ(listing->front().selector, "pci:0000:c1:00.0");
        EXPECT_TRUE(listing->front().best);
    }

    vulkan.create_result = -9;  // VK_ERROR_INCOMPATIBLE_DRIVER: the adapters stay, named by index
    // The same fake now refuses to create an instance. The survey must still succeed, with each
    // selector falling back to the index as decimal text, \"1\" for the first adapter.
    const auto unpaired = survey_listing(webgpu.table, vulkan.table);
    ASSERT_TRUE(unpaired) << unpaired.error().message();
    for (const ListedAdapter& adapter : *unpaired) {
        EXPECT_EQ(adapter.selector, std::to_string(adapter.index));
    }
}

}  // namespace
}  // namespace vindrel
