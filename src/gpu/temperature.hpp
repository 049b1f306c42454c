#pragma once

#include <filesystem>
#include <optional>

#include "gpu/nvml/api.hpp"
#include "gpu/vulkan/devices.hpp"
#include "gpu/webgpu/adapter_list.hpp"

namespace vindrel {

/// The hottest reading of a sensor taken for a temperature, in °C. No adapter works anywhere near it (the hottest
/// parts are rated for 125 °C at the junction), so a sensor that shows more is broken or its number wrapped, and the
/// temperature is unknown rather than a reason to skip every round.
inline constexpr int hottest_reading_c = 200;

/// The temperature in whole °C (rounded to the nearest) of the PCI device at `address` from its hwmon sensors under
/// `sysfs_root`/bus/pci/devices/DDDD:BB:DD.F/hwmon: the input labelled "edge" where the inputs are labelled, else the
/// first; nothing when the device has no sensor, or its reading cannot be read or lies below absolute zero or above
/// `hottest_reading_c`.
[[nodiscard]] std::optional<int> hwmon_temperature(const std::filesystem::path& sysfs_root, const PciAddress& address);

/// Where adapters' temperatures are read: sysfs, and NVML (none when the host has no NVIDIA driver).
struct TemperatureSources {
    std::filesystem::path sysfs_root;
    const NvmlApi* nvml = nullptr;
};

/// The host's sysfs and, when NVIDIA's driver is installed, its NVML.
[[nodiscard]] TemperatureSources host_temperature_sources();

/// The adapter's temperature in whole °C: NVML's for an NVIDIA adapter where NVML knows it, else its hwmon sensor;
/// nothing for an adapter without a bus address or a sensor that tells.
[[nodiscard]] std::optional<int> adapter_temperature(const ListedAdapter& adapter, const TemperatureSources& sources);

}  // namespace vindrel
