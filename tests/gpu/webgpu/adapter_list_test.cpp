#include "gpu/webgpu/adapter_list.hpp"

#include <gtest/gtest.h>

namespace vindrel {
namespace {

AdapterDetails gpu(std::uint32_t device_id, std::string name, WGPUAdapterType type = WGPUAdapterType_DiscreteGPU,
    std::string driver = "radv")
{
    return {
        .name = std::move(name),
        .vendor_id = 0x1002,
        .backend = WGPUBackendType_Vulkan,
        .type = type,
        .driver = std::move(driver),
        .driver_info = "Mesa 22.3.6",
        .device_id = device_id,
    };
}

AdapterDetails software(std::string name)
{
    AdapterDetails details = gpu(0, std::move(name), WGPUAdapterType_CPU, "llvmpipe");
    details.vendor_id = 0x10005;
    return details;
}

VulkanDevice device_of(const AdapterDetails& adapter, std::optional<PciAddress> pci)
{
    return {adapter.vendor_id, adapter.device_id, adapter.name, adapter.driver, adapter.driver_info, pci};
}

// The listing as (selector, name, address) rows, which is what each case decides.
struct Row {
    std::string selector;
    std::string name;
    std::optional<std::string> pci;

    bool operator==(const Row&) const = default;
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.selector << " " << row.name << " " << row.pci.value_or("-");
}

std::vector<Row> rows_of(const std::vector<ListedAdapter>& adapters)
{
    std::vector<Row> rows;
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        EXPECT_EQ(adapters[i].index, i + 1);
        rows.push_back({adapters[i].selector, adapters[i].target.details.name,
            adapters[i].pci ? std::optional(pci_text(*adapters[i].pci)) : std::nullopt});
    }
    return rows;
}

constexpr PciAddress bus_1{0, 0x01, 0, 0};
constexpr PciAddress bus_3{0, 0x03, 0, 0};
constexpr PciAddress bus_c1{0x10, 0xc1, 0x1f, 7};

TEST(AdapterList, OrdersHardwareByBusAddressThenLoaderOrderWithSoftwareLast)
{
    const auto lavapipe = software("llvmpipe");
    const auto second = gpu(0x73bf, "AMD Radeon RX 6800");
    const auto first = gpu(0x744c, "AMD Radeon RX 7900");
    const auto no_address = gpu(0x1638, "AMD Radeon Graphics", WGPUAdapterType_IntegratedGPU);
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

TEST(AdapterList, LeavesAGroupThatCannotBePairedOneToOneWithIndexSelectors)
{
    const auto card = gpu(0x73bf, "AMD Radeon RX 6800");
    const auto other = gpu(0x744c, "AMD Radeon RX 7900");
    auto renamed = device_of(other, bus_c1);
    renamed.driver_info = "Mesa 24.0";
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
    EXPECT_EQ(rows_of(list_adapters({gl}, {device_of(gl, bus_1)}, std::nullopt)),
        (std::vector<Row>{{"1", gl.name, std::nullopt}}));
}

TEST(AdapterList, OneCardUnderTwoDriversHasOneAddressSelectorForTheFirstTheLoaderLists)
{
    const auto vendor_driver = gpu(0x73bf, "AMD Radeon RX 6800", WGPUAdapterType_DiscreteGPU, "AMD proprietary driver");
    const auto mesa_driver = gpu(0x73bf, "AMD Radeon RX 6800", WGPUAdapterType_DiscreteGPU, "radv");
    const auto listed = list_adapters({mesa_driver, vendor_driver},
        {device_of(vendor_driver, bus_1), device_of(mesa_driver, bus_1)}, std::nullopt);
    ASSERT_EQ(rows_of(listed), (std::vector<Row>{
                                   {"pci:0000:01:00.0", "AMD Radeon RX 6800", "0000:01:00.0"},
                                   {"2", "AMD Radeon RX 6800", "0000:01:00.0"},
                               }));
    EXPECT_EQ(listed[0].target.details.driver, "radv");
    EXPECT_EQ(listed[1].target.details.driver, "AMD proprietary driver");
}

TEST(AdapterList, MarksOnlyTheFirstAdapterEqualToThePickedOne)
{
    const auto lavapipe = software("llvmpipe");
    const auto card = gpu(0x73bf, "AMD Radeon RX 6800");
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
    EXPECT_TRUE(list_adapters({}, {}, card).empty());
}

// A rig as the selection tests see it: two cards with bus addresses, listed by the loader in the opposite order,
// and a software rasterizer, which a high-performance request returns.
std::vector<ListedAdapter> rig(const AdapterDetails& lavapipe = software("llvmpipe"))
{
    const auto card_a = gpu(0x73bf, "AMD Radeon RX 6800");
    const auto card_b = gpu(0x744c, "AMD Radeon RX 7900");
    return list_adapters({lavapipe, card_b, card_a},
        {device_of(lavapipe, std::nullopt), device_of(card_b, bus_3), device_of(card_a, bus_1)}, lavapipe);
}

std::vector<std::string> selectors_of(const std::vector<ListedAdapter>& adapters)
{
    std::vector<std::string> out;
    for (const ListedAdapter& adapter : adapters) {
        out.push_back(adapter.selector);
    }
    return out;
}

GpuConfig choice(AdapterSet set, std::vector<std::string> selectors = {}, std::vector<std::string> exclude = {})
{
    return {.adapters = {.set = set, .selectors = std::move(selectors)}, .exclude = std::move(exclude)};
}

TEST(SelectAdapters, TakesWhatTheChoiceNamesInListingOrder)
{
    using Selectors = std::vector<std::string>;
    struct Case {
        const char* name;
        GpuConfig gpu;
        Selectors selected;
        Selectors unknown;
        Selectors unmatched;
        std::size_t excluded;
    } const cases[] = {
        {"all: the hardware adapters", choice(AdapterSet::All), {"pci:0000:01:00.0", "pci:0000:03:00.0"}, {}, {}, 0},
        {"best: what a high-performance request returns", choice(AdapterSet::Best), {"3"}, {}, {}, 0},
        {"a list, by index or address, in listing order, the rasterizer too",
            choice(AdapterSet::Listed, {"3", "pci:0000:03:00.0", "1"}), {"pci:0000:01:00.0", "pci:0000:03:00.0", "3"},
            {}, {}, 0},
        {"an address is not an index", choice(AdapterSet::Listed, {"pci:0000:03:00.0"}), {"pci:0000:03:00.0"}, {}, {}, 0},
        {"an exclusion by address", choice(AdapterSet::All, {}, {"pci:0000:01:00.0"}), {"pci:0000:03:00.0"}, {}, {}, 1},
        {"an exclusion by index", choice(AdapterSet::All, {}, {"2"}), {"pci:0000:01:00.0"}, {}, {}, 1},
        {"an exclusion of what is not taken", choice(AdapterSet::All, {}, {"3"}), {"pci:0000:01:00.0", "pci:0000:03:00.0"},
            {}, {}, 0},
        {"an exclusion that matches nothing", choice(AdapterSet::Best, {}, {"pci:0000:09:00.0", "4"}), {"3"}, {},
            {"pci:0000:09:00.0", "4"}, 0},
        {"everything excluded", choice(AdapterSet::All, {}, {"1", "2"}), {}, {}, {}, 2},
        {"unknown selectors", choice(AdapterSet::Listed, {"9", "2", "pci:0000:02:00.0"}), {"pci:0000:03:00.0"},
            {"9", "pci:0000:02:00.0"}, {}, 0},
    };
    const auto listing = rig();
    ASSERT_EQ(selectors_of(listing), (Selectors{"pci:0000:01:00.0", "pci:0000:03:00.0", "3"}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AdapterSelection selection = select_adapters(listing, c.gpu);
        EXPECT_EQ(selectors_of(selection.adapters), c.selected);
        EXPECT_EQ(selection.unknown, c.unknown);
        EXPECT_EQ(selection.unmatched, c.unmatched);
        EXPECT_EQ(selection.excluded, c.excluded);
    }
}

TEST(SelectAdapters, AllFallsBackOnTheBestAdapterOnlyWithoutHardware)
{
    const auto lavapipe = software("llvmpipe");
    const auto second_lavapipe = software("llvmpipe");
    const auto software_only = list_adapters({lavapipe, second_lavapipe}, {}, lavapipe);
    EXPECT_EQ(selectors_of(select_adapters(software_only, choice(AdapterSet::All)).adapters),
        (std::vector<std::string>{"1"}));
    EXPECT_TRUE(select_adapters(list_adapters({lavapipe}, {}, std::nullopt), choice(AdapterSet::All)).adapters.empty());
    EXPECT_TRUE(select_adapters({}, choice(AdapterSet::Best)).adapters.empty());
}

TEST(SelectAdapters, AnAddressFollowsItsCardWhenAnotherCardTakesItsIndex)
{
    const auto card_a = gpu(0x73bf, "AMD Radeon RX 6800");
    const auto card_b = gpu(0x744c, "AMD Radeon RX 7900");
    const GpuConfig by_address = choice(AdapterSet::Listed, {"pci:0000:03:00.0"});
    const auto before = list_adapters({card_a}, {device_of(card_a, bus_3)}, card_a);
    // A card added at a lower address comes first, so the first card's index moves from 1 to 2.
    const auto after = list_adapters({card_a, card_b}, {device_of(card_a, bus_3), device_of(card_b, bus_1)}, card_a);
    for (const auto* listing : {&before, &after}) {
        const auto selected = select_adapters(*listing, by_address).adapters;
        ASSERT_EQ(selected.size(), 1U);
        EXPECT_EQ(selected[0].target.details, card_a);
    }
    EXPECT_EQ(select_adapters(after, by_address).adapters[0].index, 2U);
}

TEST(SelectAdapters, TakesACardThatTwoDriversListOnceUnlessItsSecondDriverIsNamed)
{
    const auto vendor_driver = gpu(0x73bf, "AMD Radeon RX 6800", WGPUAdapterType_DiscreteGPU, "AMD proprietary driver");
    const auto mesa_driver = gpu(0x73bf, "AMD Radeon RX 6800", WGPUAdapterType_DiscreteGPU, "radv");
    const auto listing = list_adapters({mesa_driver, vendor_driver},
        {device_of(vendor_driver, bus_1), device_of(mesa_driver, bus_1)}, mesa_driver);
    const auto all = select_adapters(listing, choice(AdapterSet::All)).adapters;
    ASSERT_EQ(all.size(), 1U);
    EXPECT_EQ(all[0].target.details.driver, "radv");
    const auto second = select_adapters(listing, choice(AdapterSet::Listed, {"2"})).adapters;
    ASSERT_EQ(second.size(), 1U);
    EXPECT_EQ(second[0].target.details.driver, "AMD proprietary driver");
}

}  // namespace
}  // namespace vindrel
