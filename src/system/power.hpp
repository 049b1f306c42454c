#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "system/sysfs.hpp"

namespace vindrel {

/// What sysfs tells about one power supply: the first lines of its `type`, `scope`, `status` and `online` files as
/// `sysfs_attribute` reads them, empty for a file that is missing or cannot be read.
struct PowerSupply {
    std::string type;
    std::string scope;
    std::string status;
    std::string online;

    bool operator==(const PowerSupply&) const = default;
};

/// The power supplies under `sysfs_root`/class/power_supply, in the order of their names; none when it cannot be read.
[[nodiscard]] std::vector<PowerSupply> read_power_supplies(const std::filesystem::path& sysfs_root);

/// What the host runs on.
enum class PowerSource : std::uint8_t { Mains, Battery };

/// Battery when a battery of the system (not of a device such as a wireless mouse) is discharging and no mains or USB
/// supply is online; Mains otherwise, for a host that tells nothing about its power too.
[[nodiscard]] PowerSource power_source(const std::vector<PowerSupply>& supplies);

}  // namespace vindrel
