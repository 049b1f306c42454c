/*
 * Tests the adapter listing at three levels: the table and JSON renderers on fixed data, the
 * pairing of WebGPU adapters with Vulkan devices through fake function tables, and the built
 * binary run as a process. The fixed data needs no driver, the pairing needs a real WebGPU device
 * whose reports are partly overridden, and the last test skips itself where lavapipe is not
 * installed. In each of them an adapter goes by its bus address when it has one and by its index
 * otherwise.
 */
#include "main/adapters.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "api/json_text.hpp"
#include "gpu/vulkan/fake_vulkan.hpp"
#include "gpu/webgpu/device.hpp"
#include "gpu/webgpu/fake_webgpu.hpp"
#include "gpu/webgpu/gpu_device.hpp"
#include "support/process.hpp"

namespace vindrel {
namespace {

using testing::FakeVulkan;
using testing::FakeWebGpu;
using testing::ProcessResult;
using testing::TempDir;
using testing::run_vindrel;

// One adapter with a bus address and one without, so that both forms of selector, both answers in
// the SELECTED column and a null pci in the JSON are covered by the same data.
std::vector<ListedAdapter> two_adapters()
{
    return {
        {.index = 1, .selector = "pci:0000:01:00.0", .pci = PciAddress{0, 1, 0, 0},
            .target = {.details = {.name = "AMD Radeon RX 6800", .vendor_id = 0x1002,
                .backend = WGPUBackendType_Vulkan, .type = WGPUAdapterType_DiscreteGPU, .driver = "radv",
                .driver_info = "Mesa 22.3.6", .device_id = 0x73bf}},
            .best = true, .selected = true},
        {.index = 2, .selector = "2", .pci = std::nullopt,
            .target = {.details = {.name = "llvmpipe (LLVM 15.0.6, 256 bits)", .vendor_id = 0x10005,
                .backend = WGPUBackendType_Vulkan, .type = WGPUAdapterType_CPU, .driver = "llvmpipe",
                .driver_info = "Mesa 22.3.6 (LLVM 15.0.6)"}},
            .best = false, .selected = false},
    };
}

TEST(AdaptersOutput, TableAlignsItsColumnsUnderAHeading)
{
    // A column is as wide as its longest cell or heading plus two blanks: the selector
    // pci:0000:01:00.0 has 16 characters, so NAME starts 18 after SELECTOR. The last column gets
    // no padding.
    EXPECT_EQ(adapters_table(two_adapters()),
        "INDEX  SELECTOR          NAME                              TYPE         DRIVER    SELECTED\n"
        "1      pci:0000:01:00.0  AMD Radeon RX 6800                DiscreteGpu  radv      yes\n"
        "2      2                 llvmpipe (LLVM 15.0.6, 256 bits)  Cpu          llvmpipe  no\n");
    // Without rows the headings alone set the widths, and the heading line is still printed.
    EXPECT_EQ(adapters_table({}), "INDEX  SELECTOR  NAME  TYPE  DRIVER  SELECTED\n");
}

TEST(AdaptersOutput, JsonListsOneObjectPerAdapter)
{
    // Both sides are parsed before they are compared, so indentation and the order of keys are
    // free to change while names, values and null are not.
    const Json listed = Json::parse(adapters_json(two_adapters()));
    EXPECT_EQ(listed, Json::parse(R"json([
        {"index": 1, "selector": "pci:0000:01:00.0", "pci": "0000:01:00.0", "name": "AMD Radeon RX 6800",
         "device_type": "DiscreteGpu", "backend": "Vulkan", "driver": "radv", "driver_info": "Mesa 22.3.6",
         "vendor": "AMD", "selected": true},
        {"index": 2, "selector": "2", "pci": null, "name": "llvmpipe (LLVM 15.0.6, 256 bits)",
         "device_type": "Cpu", "backend": "Vulkan", "driver": "llvmpipe", "driver_info": "Mesa 22.3.6 (LLVM 15.0.6)",
         "vendor": "pci:0x10005", "selected": false}
    ])json"));
    EXPECT_EQ(adapters_json({}), "[]\n");
}

using AdaptersOnADevice = testing::VulkanDeviceTest;

// The device here is made to look like a discrete card, and the Vulkan loader to report that card on a bus: the
// listing pairs the two and names the adapter by its address.
TEST_F(AdaptersOnADevice, TakesTheBusAddressOfTheMatchingVulkanDevice)
{
    FakeWebGpu webgpu(testing::real_webgpu());
    // The real call fills the structure first and two fields are then replaced; the other way
    // round the real values would overwrite them. Name, vendor and driver stay those of the host's
    // adapter.
    webgpu.overrides.wgpuAdapterGetInfo = [&](WGPUAdapter adapter, WGPUAdapterInfo* info) {
        const WGPUStatus status = webgpu.real.wgpuAdapterGetInfo(adapter, info);
        info->adapterType = WGPUAdapterType_DiscreteGPU;
        info->deviceID = 0x73bf;
        return status;
    };
    // Surveyed through the overridden table, so that the details copied into the Vulkan device
    // below are the ones the listing will see.
    const auto survey = survey_adapters(webgpu.table);
    ASSERT_TRUE(survey) << survey.error().message();
    ASSERT_FALSE(survey->listed.empty());
    const AdapterDetails& first = survey->listed.front();

    FakeVulkan vulkan;
    // The device repeats the first adapter's fields, which lets the two be paired, and adds the
    // one thing WebGPU did not report here, the bus: 0xc1 appears in the selector as c1.
    vulkan.devices = {{.reported = {first.vendor_id, first.device_id, first.name, first.driver, first.driver_info,
                           PciAddress{0, 0xc1, 0, 0}},
        .extensions = {"VK_KHR_driver_properties", "VK_EXT_pci_bus_info"}}};
    const auto listing = survey_listing(webgpu.table, vulkan.table);
    ASSERT_TRUE(listing) << listing.error().message();
    ASSERT_EQ(listing->size(), survey->listed.size());
    EXPECT_EQ(listing->front().target.details, first);
    // The override gives each adapter the same type and device id, so on a host with several the
    // exact selector and the best mark are not checked.
    if (survey->listed.size() == 1) {
        EXPECT_EQ(listing->front().selector, "pci:0000:c1:00.0");
        EXPECT_TRUE(listing->front().best);
    }

    vulkan.create_result = -9;  // VK_ERROR_INCOMPATIBLE_DRIVER: the adapters stay, named by index
    const auto unpaired = survey_listing(webgpu.table, vulkan.table);
    ASSERT_TRUE(unpaired) << unpaired.error().message();
    for (const ListedAdapter& adapter : *unpaired) {
        EXPECT_EQ(adapter.selector, std::to_string(adapter.index));
    }
}

// The manifest of the host's lavapipe driver, or nothing where it is not installed.
std::optional<std::filesystem::path> lavapipe_library()
{
    // With an error code a missing directory yields an empty range instead of an exception, and
    // the function ends with nothing.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/share/vulkan/icd.d", error)) {
        std::ifstream in(entry.path());
        // Exceptions are turned off for the parse, so a file that is no JSON comes back as a
        // discarded value and is passed over.
        const Json manifest = Json::parse(in, nullptr, false);
        if (manifest.is_discarded() || !manifest.contains("ICD")) {
            continue;
        }
        // A manifest may give a bare library name; exists() would look for it in the working
        // directory, so in practice a manifest with a usable path is needed.
        const std::string library = manifest["ICD"].value("library_path", "");
        if (library.find("libvulkan_lvp") != std::string::npos && std::filesystem::exists(library)) {
            return library;
        }
    }
    return std::nullopt;
}

// lavapipe registered twice, the second time as a copy under another name, is two devices of type Cpu with no bus
// address, so the binary lists two adapters named by their indices, one of them the one a round uses.
TEST(AdaptersBinary, ListsLavapipeRegisteredTwiceAsTwoSoftwareAdapters)
{
    const auto library = lavapipe_library();
    if (!library) {
        GTEST_SKIP() << "lavapipe is not installed here";
    }
    TempDir drivers;
    const auto copy = drivers.path() / "libvulkan_lvp_copy.so";
    std::filesystem::copy_file(*library, copy);
    std::string manifests;
    // Writes one manifest for each library and joins their paths with colons, the separator the
    // loader expects on Linux.
    for (const auto& [name, path] : {std::pair{"first.json", *library}, std::pair{"second.json", copy}}) {
        std::ofstream(drivers.path() / name) << Json{{"file_format_version", "1.0.0"},
            {"ICD", {{"library_path", path.string()}, {"api_version", "1.1.0"}}}}.dump();
        if (!manifests.empty()) {
            manifests += ':';
        }
        manifests += (drivers.path() / name).string();
    }
    TempDir home;
    // The loader knows the list of manifests under an older and a newer variable name; setting
    // both limits it to these two drivers whichever it reads.
    std::map<std::string, std::string> env{{"VK_ICD_FILENAMES", manifests}, {"VK_DRIVER_FILES", manifests}};
    // The sanitized run preloads lavapipe so that memory it keeps stays reachable once the loader unloads it;
    // the copy, a library of its own, needs the same.
    if (const char* preloaded = std::getenv("LD_PRELOAD")) {
        env["LD_PRELOAD"] = copy.string() + ":" + preloaded;
    }

    const ProcessResult json = run_vindrel({.args = {"adapters", "--json"}, .home = home.path(), .extra_env = env});
    ASSERT_EQ(json.status, 0) << json.err;
    const Json listed = Json::parse(json.out);
    ASSERT_EQ(listed.size(), 2U) << json.out;
    int selected = 0;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        // Indices count from 1, so the entry at position 0 has index 1 and selector "1".
        EXPECT_EQ(listed[i]["index"], i + 1);
        EXPECT_EQ(listed[i]["selector"], std::to_string(i + 1));
        EXPECT_TRUE(listed[i]["pci"].is_null());
        EXPECT_EQ(listed[i]["device_type"], "Cpu");
        EXPECT_EQ(listed[i]["backend"], "Vulkan");
        selected += listed[i]["selected"].get<bool>() ? 1 : 0;
    }
    EXPECT_EQ(selected, 1);

    const ProcessResult table = run_vindrel({.args = {"adapters"}, .home = home.path(), .extra_env = env});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_TRUE(table.out.starts_with("INDEX  SELECTOR  NAME")) << table.out;
    // One heading line and two adapters end in three newlines.
    EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), 3) << table.out;
}

}  // namespace
}  // namespace vindrel
