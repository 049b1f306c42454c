#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "gpu/vulkan/devices.hpp"

namespace vindrel {

// The few NVML types the temperature reading passes, declared here with the library's own layout so that building
// needs no NVIDIA headers.
/// What a call returns: 0 for success, anything else an error.
using nvmlReturn_t = int;
/// A device NVML hands out.
using nvmlDevice_t = struct nvmlDevice_st*;
/// Which sensor a temperature comes from.
using nvmlTemperatureSensors_t = int;

/// The call did what was asked.
inline constexpr nvmlReturn_t nvml_success = 0;
/// The GPU die's own sensor.
inline constexpr nvmlTemperatureSensors_t nvml_temperature_gpu = 0;

/// The NVML entry points the temperature reading calls, each of the library's own type.
struct NvmlApi {
    nvmlReturn_t (*nvmlInit_v2)() = nullptr;
    nvmlReturn_t (*nvmlDeviceGetHandleByPciBusId_v2)(const char*, nvmlDevice_t*) = nullptr;
    nvmlReturn_t (*nvmlDeviceGetTemperature)(nvmlDevice_t, nvmlTemperatureSensors_t, unsigned int*) = nullptr;
    nvmlReturn_t (*nvmlShutdown)() = nullptr;
};

/// File name of NVIDIA's management library, as the dynamic loader finds it; the driver installs it.
inline constexpr const char* nvml_library_name = "libnvidia-ml.so.1";

/// Opens the management library `library` (kept open for the process) and reads its entry points, or says why not.
[[nodiscard]] Result<NvmlApi> load_nvml(const std::string& library);

/// The host's management library, opened on first use; an error on hosts without NVIDIA's driver.
[[nodiscard]] const Result<NvmlApi>& nvml_api();

/// The GPU temperature in °C NVML reports for the device at `address`; nothing when any call fails.
[[nodiscard]] std::optional<int> nvml_temperature(const NvmlApi& api, const PciAddress& address);

}  // namespace vindrel
