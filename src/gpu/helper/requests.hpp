#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "gpu/helper/answer.hpp"
#include "gpu/webgpu/adapter_list.hpp"
#include "gpu/webgpu/device.hpp"
#include "gpu/webgpu/runner.hpp"

namespace vindrel {

/// How long the helper's survey of the host's adapters may take.
inline constexpr std::chrono::seconds survey_timeout{20};

/// The helper's arguments for one round's grid: "round", the count and, for an adapter `target` names, its fields.
[[nodiscard]] std::vector<std::string> round_request(
    std::uint32_t n_configs, const std::optional<AdapterTarget>& target);

/// The helper's arguments for a survey of the host's adapters: "survey".
[[nodiscard]] std::vector<std::string> survey_request();

/// Carries out the request `words` in this process, through the build's WebGPU library and the Vulkan loader, and
/// returns the whole answer, a failure answer for a request it cannot read or carry out.
[[nodiscard]] std::vector<std::byte> serve_gpu_request(std::span<const std::string> words);

/// The engine that evaluates each grid in the helper `program` within `timeout`, heeding `stop`: the helper
/// evaluates the round's synthetic series (the only one a round uses) and its records come back to be checked
/// against the CPU engine over `series`; a cut, oversized or malformed answer, or one of another grid's size, is a
/// failure.
[[nodiscard]] GpuEngine helper_engine(
    std::filesystem::path program, std::chrono::seconds timeout, std::stop_token stop);

/// The survey of the host's adapters run in the helper `program` within `timeout` ("GPU adapter survey"), heeding
/// `stop`.
[[nodiscard]] Result<SurveyAnswer> survey_in_helper(
    const std::filesystem::path& program, std::chrono::seconds timeout, std::stop_token stop);

/// The listing of a survey's adapters (`list_adapters`), with bus addresses when the Vulkan loader answered.
[[nodiscard]] std::vector<ListedAdapter> listing_of(const SurveyAnswer& survey);

}  // namespace vindrel
