#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "gpu/result.hpp"
#include "gpu/vulkan/devices.hpp"
#include "gpu/webgpu/adapter.hpp"

namespace vindrel {

/// Most records a grid answer may carry: the largest grid the GPU runner evaluates.
inline constexpr std::uint32_t max_answer_records = 200000;

/// Most bytes an answer's body may hold: the largest grid's records and room for the texts around them.
inline constexpr std::size_t max_answer_body = std::size_t{16} * max_answer_records + (std::size_t{1} << 20);

/// Bytes before an answer's body: a four-byte mark and the body's length, little-endian.
inline constexpr std::size_t answer_header_bytes = 8;

/// What a round's evaluation in the helper sent back: the records (four floats per configuration), the adapter
/// that ran them and the measured span in nanoseconds.
struct GridAnswer {
    std::vector<float> records;
    AdapterSummary adapter;
    std::int64_t elapsed_ns = 0;
};

/// What the helper's survey of the host's adapters sent back: the WebGPU library's version and file, the adapters
/// WebGPU lists, what a high-performance request picks (or why none), and the Vulkan loader's devices (or why it
/// could not list them).
struct SurveyAnswer {
    std::uint32_t webgpu_version = 0;
    std::string webgpu_file;
    std::vector<AdapterDetails> listed;
    Result<AdapterDetails> picked;
    Result<std::vector<VulkanDevice>> vulkan;
};

/// The whole message for a grid answer, header included.
[[nodiscard]] std::vector<std::byte> encode_grid_answer(const GridAnswer& answer);

/// The whole message for a survey answer, header included.
[[nodiscard]] std::vector<std::byte> encode_survey_answer(const SurveyAnswer& answer);

/// The whole message for a request that failed with `error`, header included.
[[nodiscard]] std::vector<std::byte> encode_failure_answer(const Error& error);

/// A grid answer from a whole message: its error when the helper sent a failure, "the GPU helper's answer is
/// malformed" when it is cut, oversized, of another kind, holds more than `max_answer_records` records or bytes
/// after its end.
[[nodiscard]] Result<GridAnswer> decode_grid_answer(std::span<const std::byte> message);

/// A survey answer from a whole message, failing as `decode_grid_answer` does.
[[nodiscard]] Result<SurveyAnswer> decode_survey_answer(std::span<const std::byte> message);

}  // namespace vindrel
