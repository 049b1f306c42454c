/*
 * Reads a GPU's temperature through NVML entry points that are looked up at run time, loaded once
 * and shared by later callers.
 */
#include "gpu/nvml/api.hpp"

#include "core/shared_library.hpp"

namespace vindrel {

Result<NvmlApi> load_nvml(const std::string& library)
{
    return load_library<NvmlApi>("NVML", library, [](EntryPoints& entries, NvmlApi& api) {
        entries.require("nvmlInit_v2", api.nvmlInit_v2);
        entries.require("nvmlDeviceGetHandleByPciBusId_v2", api.nvmlDeviceGetHandleByPciBusId_v2);
        entries.require("nvmlDeviceGetTemperature", api.nvmlDeviceGetTemperature);
        entries.require("nvmlShutdown", api.nvmlShutdown);
    });
}

const Result<NvmlApi>& nvml_api()
{
    // Initialized once, even when first calls run concurrently; a failed load is kept as well, so
    // it is not retried.
    static const Result<NvmlApi> api = load_nvml(nvml_library_name);
    return api;
}

std::optional<int> nvml_temperature(const NvmlApi& api, const PciAddress& address)
{
    // Each reading opens and closes its own session: NVML counts them, so one reading never ends another's.
    if (api.nvmlInit_v2() != nvml_success) {
        return std::nullopt;
    }
    std::optional<int> celsius;
    nvmlDevice_t device = nullptr;
    unsigned int reading = 0;
    if (api.nvmlDeviceGetHandleByPciBusId_v2(pci_text(address).c_str(), &device) == nvml_success
        && api.nvmlDeviceGetTemperature(device, nvml_temperature_gpu, &reading) == nvml_success) {
        celsius = static_cast<int>(reading);
    }
    // Reached when the lookup or the reading fails too, so each successful `nvmlInit_v2` is
    // matched by one shutdown.
    api.nvmlShutdown();
    return celsius;
}

}  // namespace vindrel
