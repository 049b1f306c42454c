/*
 * Checks how a configured choice of GPUs is applied to a listing of adapters. Each test builds a
 * listing with list_adapters from sample adapters, devices and the adapter a high-performance
 * request returns, then passes it to select_adapters with a set, selectors and exclusions. What
 * comes back is the chosen adapters, in listing order, plus the selectors and exclusions that
 * matched nothing.
 */
#include "pass/selection.hpp"

#include <gtest/gtest.h>

#include "gpu/webgpu/sample_adapters.hpp"

namespace vindrel {
namespace {

using testing::bus_1;
using testing::bus_3;
using testing::device_of;
using testing::gpu;
using testing::software;

// A rig as the selection tests see it: two cards with bus addresses, listed by the loader in the opposite order,
// and a software rasterizer, which a high-performance request returns.
std::vector<ListedAdapter> rig(const AdapterDetails& lavapipe = software("llvmpipe"))
{
    // In the listing, card_a at bus_1 gets index 1, card_b at bus_3 gets index 2, and the
    // rasterizer, which has no bus address, comes third with its index "3" as selector.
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

// With the defaults, a call names only the set and leaves both lists empty.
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
        // Listed selectors that match no adapter, in the order they were given.
        Selectors unknown;
        // Exclusions that match no adapter in the listing. One that matches an adapter the set did
        // not take, such as "3" with All, is not reported here.
        Selectors unmatched;
        // Counts adapters removed from those the set had taken, so excluding "3" with All gives 0
        // and excluding "1" and "2" gives 2.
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
    // Every case below relies on these selectors and their order, so the test stops here if the
    // listing differs.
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
    // With no hardware adapter in the listing, All takes the one the high-performance request
    // returned, and not both rasterizers.
    const auto software_only = list_adapters({lavapipe, second_lavapipe}, {}, lavapipe);
    EXPECT_EQ(selectors_of(select_adapters(software_only, choice(AdapterSet::All)).adapters),
        (std::vector<std::string>{"1"}));
    // Without a high-performance adapter there is nothing to fall back on, so even a listing with
    // a rasterizer in it gives an empty selection.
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
        // Stops the test before selected[0] is read from an empty selection.
        ASSERT_EQ(selected.size(), 1U);
        EXPECT_EQ(selected[0].target.details, card_a);
    }
    // Shows that the index really moved, so the loop above found the card by its address and not
    // by its old place.
    EXPECT_EQ(select_adapters(after, by_address).adapters[0].index, 2U);
}

TEST(SelectAdapters, TakesACardThatTwoDriversListOnceUnlessItsSecondDriverIsNamed)
{
    // Both entries describe one card: same device, same bus address, different driver.
    const auto vendor_driver = gpu(0x73bf, "AMD Radeon RX 6800", WGPUAdapterType_DiscreteGPU, "AMD proprietary driver");
    const auto mesa_driver = gpu(0x73bf, "AMD Radeon RX 6800", WGPUAdapterType_DiscreteGPU, "radv");
    const auto listing = list_adapters({mesa_driver, vendor_driver},
        {device_of(vendor_driver, bus_1), device_of(mesa_driver, bus_1)}, mesa_driver);
    // All keeps one entry for the address, here the radv one that the high-performance request
    // also returned.
    const auto all = select_adapters(listing, choice(AdapterSet::All)).adapters;
    ASSERT_EQ(all.size(), 1U);
    EXPECT_EQ(all[0].target.details.driver, "radv");
    // The second entry shares the card's address, so the test picks it by its index, "2".
    const auto second = select_adapters(listing, choice(AdapterSet::Listed, {"2"})).adapters;
    ASSERT_EQ(second.size(), 1U);
    EXPECT_EQ(second[0].target.details.driver, "AMD proprietary driver");
}

}  // namespace
}  // namespace vindrel
