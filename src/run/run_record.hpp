#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/wall_time.hpp"
#include "pass/round.hpp"
#include "pass/skip.hpp"

namespace vindrel {

/// The selector under which the pass's CPU round counts, beside the GPU adapters'.
inline constexpr std::string_view cpu_round_selector = "cpu";

/// Where a round's records came from.
enum class RoundMode : std::uint8_t { Gpu, Cpu };

/// Every round mode, in the order documents list them.
inline constexpr std::array round_modes{RoundMode::Gpu, RoundMode::Cpu};

/// The name a document gives `mode`: "gpu" or "cpu".
[[nodiscard]] std::string_view round_mode_name(RoundMode mode);

/// Why an adapter's GPU round failed: the GPU run failed, its records differed from the CPU engine's, its process
/// did not finish in time, or its process crashed (ended by a signal or with an unexpected status).
enum class GpuFailure : std::uint8_t { Failed, RecordMismatch, TimedOut, Crashed };

/// One finished round as the loop reports it.
struct RoundFacts {
    std::string selector;  ///< the adapter's selector, `cpu_round_selector` for the pass's CPU round
    std::string name;      ///< the adapter's name
    RoundMode mode = RoundMode::Cpu;
    std::uint64_t configs = 0;
    double elapsed_sec = 0;
    double configs_per_sec = 0;
    std::string best;  ///< the report's best line, without its indent
    SubmissionRecord submission;
};

/// The latest round of an adapter.
struct LastRound {
    WallTime at;
    RoundMode mode = RoundMode::Cpu;
    std::uint64_t configs = 0;
    double elapsed_sec = 0;
    double configs_per_sec = 0;
    std::string best;
    SubmissionRecord submission;
};

/// What `run` did with one adapter.
struct AdapterRecord {
    std::string selector;
    std::string name;
    std::uint64_t rounds = 0;
    std::uint64_t gpu_rounds = 0;
    std::uint64_t cpu_fallbacks = 0;      ///< GPU rounds that failed, records that differed included
    std::uint64_t record_mismatches = 0;  ///< of those, the rounds whose GPU records differed from the CPU engine's
    std::uint64_t gpu_timeouts = 0;       ///< of those, the rounds whose process was stopped at its deadline
    std::uint64_t gpu_crashes = 0;        ///< of those, the rounds whose process crashed
    std::optional<WallTime> set_aside_until;
    std::optional<LastRound> last_round;
};

/// What one `run` has done since it started; it holds no token, credential or display name.
struct RunRecord {
    std::string version;
    pid_t pid = 0;
    WallTime started_at;
    std::uint64_t interval_sec = 0;
    std::optional<WallTime> last_heartbeat_at;  ///< the end of the latest round or pass
    std::optional<WallTime> last_pass_at;       ///< the end of the latest pass
    std::optional<WallTime> next_pass_at;       ///< while waiting: when the next pass begins
    std::uint64_t passes = 0;
    bool paused = false;  ///< the latest pass was skipped for a pause, and no round has run since
    std::array<std::uint64_t, skip_reasons.size()> skipped{};
    std::array<std::uint64_t, submission_outcomes.size()> submissions{};
    std::vector<AdapterRecord> adapters;  ///< in the order they first appeared
};

/// A fresh record of a `run` that started at `now`.
[[nodiscard]] RunRecord new_run_record(pid_t pid, std::uint64_t interval_sec, WallTime now);

/// A pass begins: no next pass is due while it runs.
void record_pass_began(RunRecord& record);

/// A pass ran no round for `reason`.
void record_skip(RunRecord& record, SkipReason reason, WallTime now);

/// A round finished at `now`: counted under its adapter (added when new) and its submission's outcome.
void record_round(RunRecord& record, const RoundFacts& round, WallTime now);

/// The GPU round of the adapter `selector` (named `name`) failed for `why`; the pass's CPU round, if it ran in its
/// place, is a round of its own.
void record_gpu_failure(RunRecord& record, std::string_view selector, std::string_view name, GpuFailure why);

/// The adapter `selector` (named `name`) was set aside until `until`, or is back in use when that is empty.
void record_set_aside(
    RunRecord& record, std::string_view selector, std::string_view name, std::optional<WallTime> until);

/// A pass ended at `now`; the next begins at `next`, or none does.
void record_pass_ended(RunRecord& record, WallTime now, std::optional<WallTime> next);

}  // namespace vindrel
