#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "config/config.hpp"
#include "core/async.hpp"
#include "core/error.hpp"
#include "gpu/result.hpp"
#include "gpu/run_bench.hpp"
#include "gpu/webgpu/api.hpp"
#include "gpu/webgpu/device.hpp"

namespace vindrel {

/// Whether a round may post its result (the configuration's `submit` must allow it too).
enum class Submission { Allowed, Suppressed };

/// How a round's submission ended: a 2xx answer, another answer, no answer, or not attempted.
enum class SubmissionOutcome : std::uint8_t { Accepted, Rejected, Error, Skipped };

/// Every submission outcome, in the order documents list them.
inline constexpr std::array submission_outcomes{
    SubmissionOutcome::Accepted, SubmissionOutcome::Rejected, SubmissionOutcome::Error, SubmissionOutcome::Skipped};

/// The name a document gives `outcome`: "accepted", "rejected", "error" or "skipped".
[[nodiscard]] std::string_view submission_outcome_name(SubmissionOutcome outcome);

/// A round's submission: its outcome, with the server's status when rejected and the message when no answer came.
struct SubmissionRecord {
    SubmissionOutcome outcome = SubmissionOutcome::Skipped;
    long status = 0;      ///< the HTTP status of a rejected submission
    std::string message;  ///< the outermost error message of a submission that got no answer
};

/// What one round is asked to do beyond the configuration.
struct RoundOptions {
    std::optional<std::string> workload;
    std::optional<std::uint32_t> configs;
    Submission submission = Submission::Allowed;
};

/// Configurations a workload name requests: light 4096, medium 16384, heavy 65536, insane 200000,
/// any other text (compared whole and case-sensitive) 16384.
[[nodiscard]] std::uint32_t workload_configs(std::string_view workload);

/// The requested count: the override unchanged when present, else the workload's count.
[[nodiscard]] std::uint32_t requested_configs(const AppConfig& config, const RoundOptions& options);

/// The fallback reason last shown on standard error, kept across the rounds of one command.
struct FallbackNotice {
    std::optional<std::string> shown;
};

/// The standard-error line for a round whose GPU failed with `gpu_error`, or nothing when `notice` has shown
/// the same reason already; a returned line becomes the one shown.
[[nodiscard]] std::optional<std::string> fallback_warning(FallbackNotice& notice, const Error& gpu_error);

/// The standard-error line for a round on the adapter `label` names whose GPU failed with `gpu_error` after the
/// pass had run its one CPU round, so that the adapter has no round this pass.
[[nodiscard]] std::string spent_fallback_warning(std::string_view label, const Error& gpu_error);

/// The adapter a round runs on: the one `target` names (none: the high-performance request's), `label` naming it
/// in warnings ("adapter N (SELECTOR)"), and whether its GPU failing may bring the pass's one CPU round.
struct RoundAdapter {
    std::optional<AdapterTarget> target;
    std::string label;
    CpuFallback fallback = CpuFallback::Allowed;
};

/// How a round went: the GPU's error when it failed, the result it reported (none when it had nothing to run) and
/// how its submission ended.
struct RoundOutcome {
    std::optional<Error> gpu_error;
    std::optional<BenchResult> result;
    SubmissionRecord submission;
};

/// One benchmark round: series, host snapshot, GPU run on `adapter` by the engine `gpu` (which must outlive the
/// round) or, as `adapter.fallback` allows, the CPU engine (the GPU's failure warned about on standard error as
/// `notice` allows), then the report and optional submission.
[[nodiscard]] asio::awaitable<Result<RoundOutcome>> run_round(const AppConfig& config, RoundOptions options,
    const Result<GpuEngine>& gpu, RoundAdapter adapter, Workers workers, FallbackNotice& notice);

}  // namespace vindrel
