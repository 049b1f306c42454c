/*
 * Builds small sysfs trees on disk and checks the two steps that tell whether the machine runs on
 * battery: read_power_supplies turns class/power_supply under a given root into records, and
 * power_source decides from those records. The first test chains both steps over a table of
 * supplies, and the other two compare the records alone. Every case has a TempDir of its own, so
 * no supply is left over for the next one.
 */
#include "system/power.hpp"

#include <sys/stat.h>

#include <map>

#include <gtest/gtest.h>

#include "support/process.hpp"

namespace vindrel {
namespace {

using testing::TempDir;
using testing::write_file;

// A supply as sysfs lays it out: its name and the attribute files it has.
struct Supply {
    std::string name;
    std::map<std::string, std::string> files;
};

// Scope "Unknown" has to count like a missing scope file: this battery and unscoped_discharging
// are both expected to give Battery.
const Supply laptop_battery{"BAT0", {{"type", "Battery"}, {"scope", "Unknown"}, {"status", "Discharging"}}};
const Supply charging_battery{"BAT0", {{"type", "Battery"}, {"status", "Charging"}}};
const Supply unscoped_discharging{"BAT1", {{"type", "Battery"}, {"status", "Discharging"}}};
// Its type and status equal the laptop battery's, so only the scope "Device" can keep a desktop
// with this mouse on Mains.
const Supply mouse{"hidpp_battery_0", {{"type", "Battery"}, {"scope", "Device"}, {"status", "Discharging"}}};
const Supply mains_on{"AC", {{"type", "Mains"}, {"online", "1"}}};
const Supply mains_off{"AC", {{"type", "Mains"}, {"online", "0"}}};
const Supply usb_c_on{"ucsi-source-psy-USBC000:001", {{"type", "USB"}, {"online", "1"}}};
// A check for the exact type "USB" would miss this charger and report Battery for a laptop that is
// plugged in.
const Supply old_usb_c_on{"tcpm-source-psy", {{"type", "USB_C"}, {"online", "1"}}};
const Supply usb_off{"ucsi-source-psy-USBC000:002", {{"type", "USB"}, {"online", "0"}}};

TEST(PowerSource, OnBatteryOnlyWhenASystemBatteryDischargesWithNothingPluggedIn)
{
    struct Case {
        const char* what;
        std::vector<Supply> supplies;
        PowerSource source;
    } const cases[] = {
        {"no supplies at all (desktop, server, container)", {}, PowerSource::Mains},
        {"a laptop unplugged", {laptop_battery, mains_off}, PowerSource::Battery},
        {"a battery without a scope file, alone", {unscoped_discharging}, PowerSource::Battery},
        {"a laptop on mains", {laptop_battery, mains_on}, PowerSource::Mains},
        {"charging", {charging_battery, mains_off}, PowerSource::Mains},
        {"on a USB-C charger", {laptop_battery, usb_off, usb_c_on}, PowerSource::Mains},
        {"on a USB-C charger an older kernel names", {laptop_battery, old_usb_c_on}, PowerSource::Mains},
        {"an idle USB port only", {laptop_battery, usb_off}, PowerSource::Battery},
        {"a desktop with a wireless mouse", {mouse}, PowerSource::Mains},
        {"a laptop unplugged, with a wireless mouse", {mouse, laptop_battery}, PowerSource::Battery},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir sysfs;
        for (const Supply& supply : c.supplies) {
            for (const auto& [file, text] : supply.files) {
                // The reader has to strip this newline, or "Battery" and "1" would not compare
                // equal to the bare words.
                write_file(sysfs.path() / "class" / "power_supply" / supply.name / file, text + "\n");
            }
        }
        EXPECT_EQ(power_source(read_power_supplies(sysfs.path())), c.source);
    }
}

// BAT0 is written before AC but expected after it, because the order of a directory listing is
// unspecified and the reader has to sort. A missing attribute becomes an empty string, a value
// without a final newline reads the same, and a missing directory gives an empty list.
TEST(PowerSource, ReadsEachSupplyInNameOrder)
{
    TempDir sysfs;
    const auto supplies = sysfs.path() / "class" / "power_supply";
    write_file(supplies / "BAT0" / "type", "Battery\n");
    write_file(supplies / "BAT0" / "status", "Discharging\n");
    write_file(supplies / "BAT0" / "scope", "System\n");
    write_file(supplies / "AC" / "type", "Mains\n");
    write_file(supplies / "AC" / "online", "0");
    EXPECT_EQ(read_power_supplies(sysfs.path()),
        (std::vector<PowerSupply>{{"Mains", "", "", "0"}, {"Battery", "System", "Discharging", ""}}));
    EXPECT_TRUE(read_power_supplies(sysfs.path() / "missing").empty());
}

// Only a regular file is read, and only up to a bound, so that nothing put in sysfs's place (a FIFO, a device, a
// runaway file) holds up or swamps a pass; the links sysfs itself is made of are followed.
TEST(PowerSource, ReadsOnlyRegularAttributeFilesOfBoundedSize)
{
    enum class Plant : std::uint8_t { FifoHoldingText, LongFile, Fifo, LinkToFile, DirectoryLink, LinkToZero };
    struct Case {
        const char* what;
        Plant plant;
        std::string file;  // the attribute of BAT0 planted in place of the discharging battery's own
        std::vector<PowerSupply> read;
    } const cases[] = {
        {"a FIFO at status with text in it", Plant::FifoHoldingText, "status", {{"Battery", "", "", ""}}},
        {"a status longer than any attribute", Plant::LongFile, "status", {{"Battery", "", "", ""}}},
        {"a FIFO at status without a writer", Plant::Fifo, "status", {{"Battery", "", "", ""}}},
        {"a FIFO at online without a writer", Plant::Fifo, "online", {{"Battery", "", "Discharging", ""}}},
        {"an attribute that is a link to a file", Plant::LinkToFile, "status", {{"Battery", "", "Discharging", ""}}},
        {"a supply that is a link to a directory, as in sysfs", Plant::DirectoryLink, "",
            {{"Battery", "", "Discharging", ""}}},
        {"a type that is a link to /dev/zero", Plant::LinkToZero, "type", {{"", "", "Discharging", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir sysfs;
        const auto battery = sysfs.path() / "class" / "power_supply" / "BAT0";
        // Leaves out the attribute about to be planted, so that its path is free. For the
        // directory link `file` is empty and both attributes are written.
        for (const auto& [file, text] :
            std::map<std::string, std::string>{{"type", "Battery\n"}, {"status", "Discharging\n"}}) {
            if (file != c.file) {
                write_file(battery / file, text);
            }
        }
        // Declared outside the switch so that the held FIFO outlives its case and is still there
        // when the supplies are read.
        std::optional<testing::HeldFifo> fifo;
        switch (c.plant) {
        case Plant::FifoHoldingText:
            fifo.emplace(battery / c.file, "Discharging\n");
            break;
        case Plant::LongFile:
            // Twelve bytes over the bound. Cutting the text at the bound and trimming it would
            // still give "Discharging", so the expected empty status shows that an overlong file
            // is dropped whole.
            write_file(battery / c.file, "Discharging\n" + std::string(max_sysfs_attribute_bytes, ' '));
            break;
        case Plant::Fifo:
            // A plain blocking open for reading waits here until a writer comes, so a reader that
            // did that would hang the test instead of failing it.
            ASSERT_EQ(::mkfifo((battery / c.file).c_str(), 0644), 0);
            break;
        case Plant::LinkToFile:
            write_file(sysfs.path() / "elsewhere", "Discharging\n");
            std::filesystem::create_symlink(sysfs.path() / "elsewhere", battery / c.file);
            break;
        case Plant::DirectoryLink:
            std::filesystem::create_directories(sysfs.path() / "devices");
            std::filesystem::rename(battery, sysfs.path() / "devices" / "BAT0");
            // A relative target is resolved from the link's own directory, so two steps up from
            // class/power_supply lead to the root of the tree. The rename has to come first, as it
            // frees the name BAT0.
            std::filesystem::create_symlink(std::filesystem::path("..") / ".." / "devices" / "BAT0", battery);
            break;
        case Plant::LinkToZero:
            std::filesystem::create_symlink("/dev/zero", battery / c.file);
            break;
        }
        EXPECT_EQ(read_power_supplies(sysfs.path()), c.read);
    }
}

}  // namespace
}  // namespace vindrel
