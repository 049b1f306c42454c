/*
 * Checks where an adapter's temperature comes from and which readings are refused.
 * hwmon_temperature is run on small sysfs trees built in temporary directories, with ordinary
 * sensor files and with FIFOs, links and overlong files in their place. adapter_temperature is
 * then given such a tree together with a fake NVML function table, to show which source is asked
 * first and when the other takes over. The last test loads real shared libraries by name to check
 * the errors of load_nvml.
 */
#include "gpu/temperature.hpp"

#include <sys/stat.h>

#include <map>

#include <gtest/gtest.h>

#include "support/process.hpp"
#include "system/sysfs.hpp"

namespace vindrel {
namespace {

using testing::TempDir;
using testing::write_file;

// Written as 0000:03:00.0 both in the sysfs path and in the id NVML is asked for, so hwmon() and
// the fake's map must agree with it.
const PciAddress card{.domain = 0, .bus = 3, .device = 0, .function = 0};

// The hwmon directory `n` of the card under a sysfs root.
std::filesystem::path hwmon(const TempDir& sysfs, int n)
{
    return sysfs.path() / "bus" / "pci" / "devices" / "0000:03:00.0" / "hwmon" / ("hwmon" + std::to_string(n));
}

// Inputs are ordered by number, so temp2 comes before temp10 although text order would reverse
// them. Files hold thousandths of a degree: 84500 gives 85 and 84499 gives 84. The limits apply
// before rounding: -273151 and 200001 are refused though they would round to -273 and 200.
// 4294967386000 is 2^32 + 90 degrees, which a cut to 32 bits would turn into a believable 90.
TEST(HwmonTemperature, ReadsTheEdgeSensorWhereLabelledElseTheFirst)
{
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;  // under hwmon3
        std::optional<int> celsius;
    } const cases[] = {
        {"amdgpu: edge among labelled inputs",
            {{"temp1_input", "91000\n"}, {"temp1_label", "edge\n"}, {"temp2_input", "104000\n"},
                {"temp2_label", "junction\n"}, {"temp3_input", "88000\n"}, {"temp3_label", "mem\n"}},
            91},
        {"edge not first",
            {{"temp1_input", "99000\n"}, {"temp1_label", "junction\n"}, {"temp2_input", "61000\n"},
                {"temp2_label", "edge\n"}},
            61},
        {"no labels: the first by number",
            {{"temp10_input", "20000\n"}, {"temp2_input", "47000\n"}, {"temp3_input", "50000\n"}}, 47},
        {"labelled, none edge: the first", {{"temp1_input", "55000\n"}, {"temp1_label", "GPU core\n"}}, 55},
        {"rounded to the nearest degree", {{"temp1_input", "84500\n"}}, 85},
        {"rounded down", {{"temp1_input", "84499"}}, 84},
        {"below zero", {{"temp1_input", "-1600\n"}}, -2},
        {"absolute zero", {{"temp1_input", "-273150\n"}}, -273},
        {"colder than absolute zero", {{"temp1_input", "-273151\n"}}, std::nullopt},
        {"the hottest reading taken", {{"temp1_input", "200000\n"}}, hottest_reading_c},
        {"hotter than any adapter works", {{"temp1_input", "200001\n"}}, std::nullopt},
        {"a reading that would wrap to 90 as an int", {{"temp1_input", "4294967386000\n"}}, std::nullopt},
        {"a reading that overflows when rounded", {{"temp1_input", "9223372036854775807\n"}}, std::nullopt},
        {"a reading beyond 64 bits", {{"temp1_input", "9223372036854775808\n"}}, std::nullopt},
        {"an unreadable value", {{"temp1_input", "N/A\n"}}, std::nullopt},
        {"an empty value", {{"temp1_input", ""}}, std::nullopt},
        {"no temperature inputs", {{"fan1_input", "1200\n"}, {"temp1_label", "edge\n"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new tree for each case, so that no sensor file of an earlier case is found by a later
        // one.
        TempDir sysfs;
        for (const auto& [file, text] : c.files) {
            write_file(hwmon(sysfs, 3) / file, text);
        }
        EXPECT_EQ(hwmon_temperature(sysfs.path(), card), c.celsius);
    }
}

TEST(HwmonTemperature, ReadsOnlyTheAdaptersOwnDevice)
{
    TempDir sysfs;
    write_file(sysfs.path() / "bus" / "pci" / "devices" / "0000:04:00.0" / "hwmon" / "hwmon1" / "temp1_input", "70000");
    write_file(sysfs.path() / "class" / "hwmon" / "hwmon0" / "temp1_input", "40000");  // the CPU's
    // The tree holds readings, but none under this card's address, so there is no answer; a root
    // that does not exist gives the same result rather than an error.
    EXPECT_EQ(hwmon_temperature(sysfs.path(), card), std::nullopt);
    EXPECT_EQ(hwmon_temperature(sysfs.path() / "missing", card), std::nullopt);

    write_file(hwmon(sysfs, 12) / "temp1_input", "30000");
    write_file(hwmon(sysfs, 2) / "temp1_input", "80000");
    EXPECT_EQ(hwmon_temperature(sysfs.path(), card), 80);  // hwmon2 before hwmon12
}

// Only a regular file is read, and only up to a bound, so that nothing put in a sensor's place (a FIFO, a device, a
// runaway file) holds up or swamps a round; links on the way, as sysfs has them, are followed.
TEST(HwmonTemperature, ReadsOnlyRegularSensorFilesOfBoundedSize)
{
    // What is put at the sensor's path in place of an ordinary file.
    enum class Plant : std::uint8_t { FifoHoldingText, LongFile, Fifo, LinkToZero, LinkToFile };
    struct Case {
        const char* what;
        Plant plant;
        std::string file;  // under hwmon3, planted over the files below
        std::string text;  // what a FIFO holds, or a file starts with
        std::optional<int> celsius;
    } const cases[] = {
        {"an edge label in a FIFO", Plant::FifoHoldingText, "temp2_label", "edge\n", 99},
        {"a reading in a FIFO", Plant::FifoHoldingText, "temp2_input", "91000\n", std::nullopt},
        {"a reading longer than any attribute", Plant::LongFile, "temp2_input", "91000\n", std::nullopt},
        {"a reading in a FIFO without a writer", Plant::Fifo, "temp2_input", "", std::nullopt},
        {"a reading that is a link to /dev/zero", Plant::LinkToZero, "temp2_input", "", std::nullopt},
        {"a reading that is a link to a file", Plant::LinkToFile, "temp2_input", "91000\n", 91},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir sysfs;
        // temp2 is the edge sensor, read alone where its label says so; without that label, temp1 is the first.
        for (const auto& [file, text] : std::map<std::string, std::string>{
                 {"temp1_input", "99000\n"}, {"temp2_input", "61000\n"}, {"temp2_label", "edge\n"}}) {
            // The planted path is left free, since mkfifo and create_symlink fail where a file
            // already exists.
            if (file != c.file) {
                write_file(hwmon(sysfs, 3) / file, text);
            }
        }
        const auto planted = hwmon(sysfs, 3) / c.file;
        // Declared outside the switch so that the FIFO stays held until the temperature has been
        // read at the end of the pass.
        std::optional<testing::HeldFifo> fifo;
        switch (c.plant) {
        case Plant::FifoHoldingText:
            // The two FIFO cases differ in result. An unread label leaves no edge sensor, so temp1
            // answers with 99; an unread reading leaves temp2 the labelled edge, and there is no
            // falling back to temp1.
            fifo.emplace(planted, c.text);
            break;
        case Plant::LongFile:
            // The text comes on top of a full bound of spaces, so the file is six bytes too long.
            // It still starts with a valid 91000, which a reader that merely cut it off would
            // accept.
            write_file(planted, c.text + std::string(max_sysfs_attribute_bytes, ' '));
            break;
        case Plant::Fifo:
            // A plain blocking open for reading would wait here for a writer that never comes, and
            // the test would hang.
            ASSERT_EQ(::mkfifo(planted.c_str(), 0644), 0);
            break;
        case Plant::LinkToZero:
            // The link leads to a character device that never reaches an end of file, so the type
            // has to be judged on the link's target.
            std::filesystem::create_symlink("/dev/zero", planted);
            break;
        case Plant::LinkToFile:
            write_file(sysfs.path() / "elsewhere", c.text);
            std::filesystem::create_symlink(sysfs.path() / "elsewhere", planted);
            break;
        }
        EXPECT_EQ(hwmon_temperature(sysfs.path(), card), c.celsius);
    }
}

// A management library for tests: its entries answer from the one fake alive, and count sessions.
struct FakeNvml {
    // The table's entries are lambdas without captures, as plain function pointers require, so
    // they find their state through the static pointer. It holds one object, so two fakes must not
    // be alive at once.
    FakeNvml() { current = this; }
    ~FakeNvml() { current = nullptr; }
    // A copy would not be the object that current points to, so its counters would never move.
    FakeNvml(const FakeNvml&) = delete;
    FakeNvml& operator=(const FakeNvml&) = delete;

    // What the next initialization returns; a value other than success makes it fail without
    // opening a session.
    nvmlReturn_t init_result = nvml_success;
    std::map<std::string, unsigned> temperatures;  // by bus id
    // Successful initializations minus shutdowns. Zero at the end means they were paired, and a
    // shutdown after a failed initialization would show as -1.
    int sessions = 0;
    // Counts each attempt, failed ones too, so it shows whether NVML was asked at all.
    int inits = 0;
    std::vector<std::string> asked;

    inline static FakeNvml* current = nullptr;
    NvmlApi table{
        .nvmlInit_v2 =
            [] {
                ++current->inits;
                current->sessions += current->init_result == nvml_success ? 1 : 0;
                return current->init_result;
            },
        .nvmlDeviceGetHandleByPciBusId_v2 =
            [](const char* id, nvmlDevice_t* device) {
                // Noted before the lookup, so ids the fake does not know are recorded too.
                current->asked.emplace_back(id);
                // The handle given out below is the address of the map's own value, so the entry
                // must stay in the map until the temperature has been read through it.
                if (!current->temperatures.contains(id)) {
                    return nvmlReturn_t{6};  // not found
                }
                *device = reinterpret_cast<nvmlDevice_t>(&current->temperatures.at(id));
                return nvml_success;
            },
        .nvmlDeviceGetTemperature =
            [](nvmlDevice_t device, nvmlTemperatureSensors_t sensor, unsigned* celsius) {
                // Any other sensor gets an error, so asking for the wrong one cannot pass as a
                // reading.
                if (sensor != nvml_temperature_gpu) {
                    return nvmlReturn_t{2};
                }
                *celsius = *reinterpret_cast<unsigned*>(device);
                return nvml_success;
            },
        .nvmlShutdown =
            [] {
                --current->sessions;
                return nvml_success;
            },
    };
};

ListedAdapter adapter_of(std::uint32_t vendor, std::optional<PciAddress> pci)
{
    ListedAdapter adapter{.index = 1, .selector = "1", .pci = pci};
    adapter.target.details.vendor_id = vendor;
    return adapter;
}

// The two sources hold different values, 83 in NVML and 65 in sysfs, so the result tells which one
// answered. The steps build on each other: the fake's map and init_result carry over from one
// check to the next.
TEST(AdapterTemperature, AsksNvmlForNvidiaAndSysfsForTheRest)
{
    TempDir sysfs;
    write_file(hwmon(sysfs, 0) / "temp1_input", "65000\n");
    FakeNvml nvml;
    nvml.temperatures["0000:03:00.0"] = 83;
    const TemperatureSources sources{.sysfs_root = sysfs.path(), .nvml = &nvml.table};
    constexpr std::uint32_t amd = 0x1002;

    EXPECT_EQ(adapter_temperature(adapter_of(nvidia_vendor_id, card), sources), 83);
    EXPECT_EQ(nvml.asked, std::vector<std::string>{"0000:03:00.0"});
    EXPECT_EQ(nvml.sessions, 0);  // every session it opened it closed
    EXPECT_EQ(adapter_temperature(adapter_of(amd, card), sources), 65);
    EXPECT_EQ(nvml.inits, 1);  // not asked about other vendors

    // NVML without the device (nouveau drives it) or without NVML at all: the card's own sensor.
    nvml.temperatures.clear();
    EXPECT_EQ(adapter_temperature(adapter_of(nvidia_vendor_id, card), sources), 65);
    nvml.init_result = 9;  // driver not loaded
    EXPECT_EQ(adapter_temperature(adapter_of(nvidia_vendor_id, card), sources), 65);
    EXPECT_EQ(nvml.sessions, 0);
    EXPECT_EQ(
        adapter_temperature(adapter_of(nvidia_vendor_id, card), {.sysfs_root = sysfs.path(), .nvml = nullptr}), 65);

    // A reading NVML cannot truly give, wrapped or too hot, is none: the card's own sensor.
    for (const unsigned impossible : {4294967295U, 2147483648U, 201U}) {
        // Undoes the driver failure set above; otherwise NVML would fail before giving its reading
        // and 65 would come back without the value being judged. 201 is one degree past the limit,
        // and the other two become negative as a 32-bit int.
        nvml.init_result = nvml_success;
        nvml.temperatures["0000:03:00.0"] = impossible;
        EXPECT_EQ(adapter_temperature(adapter_of(nvidia_vendor_id, card), sources), 65) << impossible;
    }

    // Without a bus address nothing tells which sensor is the adapter's.
    EXPECT_EQ(adapter_temperature(adapter_of(amd, std::nullopt), sources), std::nullopt);
    // An address with no directory in the tree gives nothing, not the 65 of the card beside it.
    EXPECT_EQ(adapter_temperature(adapter_of(amd, PciAddress{.bus = 9}), sources), std::nullopt);
}

// Covers both ways loading can fail: no library of that name, and one that loads but has no NVML
// entries. The C library serves for the second, and the error names the entry that was not found.
TEST(AdapterTemperature, AHostWithoutNvmlSaysWhy)
{
    const auto missing = load_nvml("libvindrel-no-such-nvml.so.1");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "could not load NVML libvindrel-no-such-nvml.so.1");
    const auto lacking = load_nvml("libc.so.6");
    ASSERT_FALSE(lacking);
    EXPECT_EQ(lacking.error().message(), "NVML libc.so.6 lacks nvmlInit_v2");
}

}  // namespace
}  // namespace vindrel
