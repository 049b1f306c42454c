#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/http_client.hpp"
#include "config/config.hpp"
#include "core/error.hpp"
#include "gpu/helper/answer.hpp"
#include "gpu/webgpu/adapter_list.hpp"
#include "gpu/webgpu/api.hpp"
#include "gpu/webgpu/device.hpp"
#include "gpu/webgpu/runner.hpp"
#include "pass/selection.hpp"
#include "system/system.hpp"

namespace vindrel {

/// How one check of `vindrel doctor` came out; a failed check makes the command fail.
enum class Verdict { Ok, Warn, Fail };

/// One line of `vindrel doctor`: the verdict, a short name and what the check found.
struct CheckLine {
    Verdict verdict = Verdict::Ok;
    std::string name;
    std::string detail;

    bool operator==(const CheckLine&) const = default;
};

/// The line as printed: "ok", "warn" or "fail" padded to five columns, the name, ": ", the detail, a line feed.
[[nodiscard]] std::string check_text(const CheckLine& line);

/// The outcome of the configuration check, and the configuration the later checks use when it loaded.
struct ConfigCheck {
    CheckLine line;
    std::optional<AppConfig> config;
};

/// Checks the configuration file at `path` as a round loads it: absent (the defaults apply), loading or failing
/// with a round's error text; warns when a file holding a non-empty auth token is readable by group or others.
[[nodiscard]] ConfigCheck check_config(const std::filesystem::path& path);

/// Describes the host as a round's report does and compares the current CPU usage with `max_cpu_pct`.
[[nodiscard]] CheckLine check_system(const CpuSnapshot& snapshot, float usage, float max_cpu_pct);

/// Where the WebGPU library was found and its version, or why it could not be loaded.
[[nodiscard]] CheckLine check_webgpu(const Result<WebGpuApi>& webgpu);

/// The same line from the GPU helper's survey, which loaded the library: its version and file, or why not.
[[nodiscard]] CheckLine check_webgpu(const Result<SurveyAnswer>& survey);

/// Whether the Vulkan loader `library` opens, where from and the instance version it offers.
[[nodiscard]] CheckLine check_vulkan_loader(const std::string& library);

/// Whether this user may open the GPU render nodes (renderD*) under `dri`, which a hardware Vulkan driver needs.
[[nodiscard]] CheckLine check_render_nodes(const std::filesystem::path& dri);

/// An adapter's temperature in whole °C, nothing when unknown.
using AdapterTemperature = std::function<std::optional<int>(const ListedAdapter&)>;

/// The adapter lines: how many the instance lists and which a high-performance request picks (or why none), then
/// one line per adapter of `listing` (the survey's adapters in listing order) with its selector where that is not
/// its index and its `temperature` where known, marking those a pass uses; `survey` is what `survey_adapters`
/// returned.
[[nodiscard]] std::vector<CheckLine> check_adapters(const Result<AdapterSurvey>& survey,
    const std::vector<ListedAdapter>& listing, const AdapterTemperature& temperature);

/// The selection lines: a failure for each selector of the configuration that matches no adapter (`bench` and `run`
/// refuse to start), a warning for each exclusion that matches none; nothing when all match.
[[nodiscard]] std::vector<CheckLine> check_selection(const AdapterSelection& selection);

/// The measured throughput of both engines on the same grid, in configurations per second.
struct EngineRates {
    double gpu = 0.0;
    double cpu = 0.0;
};

/// Configurations both engines evaluate to compare their throughput.
inline constexpr std::uint32_t measured_grid = 4096;

/// Runs `measured_grid` configurations on the GPU through `api` and on the CPU engine.
[[nodiscard]] Result<EngineRates> measure_engines(const WebGpuApi& api);

/// The same with the GPU grid evaluated by `engine`.
[[nodiscard]] Result<EngineRates> measure_engines(const GpuEngine& engine);

/// The warning for a software rasterizer (device type Cpu) that a round picks, with both engines' throughput
/// or why it could not be measured; nothing for any other adapter.
[[nodiscard]] std::optional<CheckLine> check_software_rasterizer(
    const AdapterDetails& picked, const Result<EngineRates>& rates);

/// Runs `n_configs` configurations on the GPU through `api`, on the adapter `target` names (without one, the
/// high-performance adapter), and compares every record with the CPU engine's; `label` ("adapter N (SELECTOR)"),
/// when not empty, starts the detail.
[[nodiscard]] CheckLine check_gpu_records(const WebGpuApi& api, std::uint32_t n_configs,
    const std::optional<AdapterTarget>& target = std::nullopt, const std::string& label = {});

/// The same with the grid evaluated by `engine`.
[[nodiscard]] CheckLine check_gpu_records(const GpuEngine& engine, std::uint32_t n_configs,
    const std::optional<AdapterTarget>& target = std::nullopt, const std::string& label = {});

/// Checks that the configured endpoint can be reached as a submission would reach it, sending nothing over the
/// connection (no request, no token, no result), and fails without connecting where a submission would refuse to
/// send (the reason from `check_post`); not checked when submission is off.
[[nodiscard]] CheckLine check_endpoint(const AppConfig& config, const HttpTransport& transport);

}  // namespace vindrel
