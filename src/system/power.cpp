/*
 * Reads the power supplies from sysfs and decides from them whether the host is on battery.
 * `read_power_supplies` only gathers text and `power_source` only judges it, so the decision
 * itself needs no file access.
 */
#include "system/power.hpp"

#include <algorithm>
#include <system_error>

namespace vindrel {
namespace {

// Older kernels name chargers by the USB port's kind ("USB_C", "USB_PD", "USB_DCP"); newer ones say "USB".
bool external_supply(const PowerSupply& supply)
{
    return supply.type == "Mains" || supply.type == "USB" || supply.type.starts_with("USB_");
}

}  // namespace

std::vector<PowerSupply> read_power_supplies(const std::filesystem::path& sysfs_root)
{
    std::vector<std::filesystem::path> entries;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(sysfs_root / "class" / "power_supply", ec), end; !ec && it != end;
        it.increment(ec)) {
        entries.push_back(it->path());
    }
    // Directory order is unspecified; the paths share one parent, so sorting them sorts by name.
    std::ranges::sort(entries);
    std::vector<PowerSupply> supplies;
    for (const std::filesystem::path& entry : entries) {
        supplies.push_back({sysfs_attribute(entry / "type"), sysfs_attribute(entry / "scope"),
            sysfs_attribute(entry / "status"), sysfs_attribute(entry / "online")});
    }
    return supplies;
}

PowerSource power_source(const std::vector<PowerSupply>& supplies)
{
    const bool discharging = std::ranges::any_of(supplies,
        [](const PowerSupply& s) { return s.type == "Battery" && s.scope != "Device" && s.status == "Discharging"; });
    const bool plugged
        = std::ranges::any_of(supplies, [](const PowerSupply& s) { return external_supply(s) && s.online == "1"; });
    // A battery can drain while a charger is connected: "Discharging" with a USB supply online at
    // "1" still gives Mains.
    return discharging && !plugged ? PowerSource::Battery : PowerSource::Mains;
}

}  // namespace vindrel
