#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <asio/awaitable.hpp>

#include "api/http_client.hpp"
#include "commands/doctor_checks.hpp"
#include "config/config.hpp"
#include "core/async.hpp"
#include "core/error.hpp"
#include "gpu/helper/answer.hpp"
#include "gpu/webgpu/runner.hpp"
#include "system/system.hpp"

namespace vindrel {

/// `doctor`: check what a round needs and say what is missing.
struct DoctorCommand {};

/// What the checks reach on the host, passed in so that tests can put fixtures in its place.
struct DoctorHost {
    /// The survey of the host's adapters, which loads the WebGPU library a round would use, within a time limit.
    std::function<Result<SurveyAnswer>(std::chrono::seconds timeout)> survey;
    /// The GPU engine of a records check within a time limit.
    std::function<GpuEngine(std::chrono::seconds timeout)> gpu;
    std::string vulkan_loader;  ///< file name of the Vulkan loader
    std::filesystem::path dri;  ///< directory of the GPU device nodes
    HomeLookup home;
    HttpTransport transport;  ///< the submission's limits and trust store
    UsageProbe measure_usage;
    AdapterTemperature temperature;
};

/// The host as a round meets it: the GPU helper installed with this program (so that this process never loads
/// WebGPU or a Vulkan driver), libvulkan.so.1, /dev/dri, the real home, the submission's transport, the 350 ms CPU
/// usage measurement and the adapters' sensors.
[[nodiscard]] DoctorHost system_doctor_host();

/// How long all of doctor's checks through the GPU helper may take together, so that doctor ends within 30 s.
inline constexpr std::chrono::seconds doctor_gpu_budget{20};

/// How long one of doctor's checks through the GPU helper may take at most.
inline constexpr std::chrono::seconds doctor_gpu_check_timeout{8};

/// `vindrel doctor`: runs every check, printing each line as it is known, and fails when any check failed.
[[nodiscard]] asio::awaitable<Status> run_doctor(const DoctorHost& host, Workers workers);

}  // namespace vindrel
