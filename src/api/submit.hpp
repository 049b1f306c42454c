#pragma once

#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "api/json_text.hpp"
#include "config/config.hpp"
#include "core/async.hpp"
#include "core/error.hpp"
#include "gpu/result.hpp"
#include "system/system.hpp"

namespace vindrel {

/// Client identifier of a document whose result came from the CPU fallback (or any non-GPU mode).
inline constexpr std::string_view cpu_client_id = "vindrel_native_cpu_fallback_v0_1";
/// Client identifier of a document whose result came from the GPU runner.
inline constexpr std::string_view gpu_client_id = "vindrel_native_webgpu_v0_1";

/// The submission document as compact UTF-8 JSON: gpu, cpu, bench, display_name and source, in that order.
[[nodiscard]] std::string payload_document(const AppConfig& config, const BenchResult& result, const CpuSnapshot& snapshot);

/// Decodes a response body as UTF-8 (invalid sequences become U+FFFD) and parses it as exactly one JSON
/// value nested at most 128 deep; anything else comes back as a JSON string holding the decoded text.
[[nodiscard]] Json parse_answer(std::string_view body);

/// The reason phrase of an HTTP status code, or "<unknown status code>".
[[nodiscard]] std::string_view reason_phrase(long status);

/// Posts the result document to the configured endpoint and returns the server's answer for a 2xx status,
/// otherwise "could not build HTTP client", "submit request failed" or "submit failed with HTTP …".
[[nodiscard]] asio::awaitable<Result<Json>> submit_benchmark(
    const AppConfig& config, const BenchResult& result, const CpuSnapshot& snapshot, Workers workers);

}  // namespace vindrel
