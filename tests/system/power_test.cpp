#include "system/power.hpp"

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

const Supply laptop_battery{"BAT0", {{"type", "Battery"}, {"scope", "Unknown"}, {"status", "Discharging"}}};
const Supply charging_battery{"BAT0", {{"type", "Battery"}, {"status", "Charging"}}};
const Supply unscoped_discharging{"BAT1", {{"type", "Battery"}, {"status", "Discharging"}}};
const Supply mouse{"hidpp_battery_0", {{"type", "Battery"}, {"scope", "Device"}, {"status", "Discharging"}}};
const Supply mains_on{"AC", {{"type", "Mains"}, {"online", "1"}}};
const Supply mains_off{"AC", {{"type", "Mains"}, {"online", "0"}}};
const Supply usb_c_on{"ucsi-source-psy-USBC000:001", {{"type", "USB"}, {"online", "1"}}};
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
                write_file(sysfs.path() / "class" / "power_supply" / supply.name / file, text + "\n");
            }
        }
        EXPECT_EQ(power_source(read_power_supplies(sysfs.path())), c.source);
    }
}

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

}  // namespace
}  // namespace vindrel
