#include "gpu/nvml/api.hpp"

#include <dlfcn.h>

#include "core/shared_library.hpp"

namespace vindrel {

Result<NvmlApi> load_nvml(const std::string& library)
{
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return fail("could not load NVML " + library, dl_error_text());
    }
    NvmlApi api;
#define VINDREL_NVML_RESOLVE(name)                        \
    if (!resolve_symbol(handle, #name, api.name)) {       \
        ::dlclose(handle);                                \
        return fail("NVML " + library + " lacks " #name); \
    }
    VINDREL_NVML_RESOLVE(nvmlInit_v2)
    VINDREL_NVML_RESOLVE(nvmlDeviceGetHandleByPciBusId_v2)
    VINDREL_NVML_RESOLVE(nvmlDeviceGetTemperature)
    VINDREL_NVML_RESOLVE(nvmlShutdown)
#undef VINDREL_NVML_RESOLVE
    return api;
}

const Result<NvmlApi>& nvml_api()
{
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
    api.nvmlShutdown();
    return celsius;
}

}  // namespace vindrel
