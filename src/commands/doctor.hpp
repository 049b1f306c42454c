#pragma once

#include <filesystem>
#include <string>

#include <asio/awaitable.hpp>

#include "api/http_client.hpp"
#include "commands/doctor_checks.hpp"
#include "config/config.hpp"
#include "core/async.hpp"
#include "core/error.hpp"
#include "gpu/webgpu/api.hpp"
#include "system/system.hpp"

namespace vindrel {

/// `doctor`: check what a round needs and say what is missing.
struct DoctorCommand {};

/// What the checks reach on the host, passed in so that tests can put fixtures in its place.
struct DoctorHost {
    const Result<WebGpuApi>* webgpu = nullptr;  ///< the WebGPU table a round would use
    std::string vulkan_loader;                  ///< file name of the Vulkan loader
    std::filesystem::path dri;                  ///< directory of the GPU device nodes
    HomeLookup home;
    HttpTransport transport;                    ///< the submission's limits and trust store
    UsageProbe measure_usage;
    AdapterTemperature temperature;
};

/// The host as a round meets it: the build's WebGPU library, libvulkan.so.1, /dev/dri, the real home, the
/// submission's transport, the 350 ms CPU usage measurement and the adapters' sensors.
[[nodiscard]] DoctorHost system_doctor_host();

/// `vindrel doctor`: runs every check, printing each line as it is known, and fails when any check failed.
[[nodiscard]] asio::awaitable<Status> run_doctor(const DoctorHost& host, Workers workers);

}  // namespace vindrel
