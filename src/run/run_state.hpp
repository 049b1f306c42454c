#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "config/config.hpp"
#include "core/error.hpp"
#include "run/metrics_server.hpp"
#include "run/run_record.hpp"
#include "system/run_lock.hpp"

namespace vindrel {

/// What `run`'s memory of itself needs from the host: the wall clock, where warnings go and the process id.
struct RunHost {
    WallClock clock;
    std::function<void(std::string_view line)> warn;  ///< one line, its line feed included
    pid_t pid = 0;
};

/// Host facts of this process: the system clock, standard error and getpid().
[[nodiscard]] RunHost system_run_host();

/// What one `run` keeps about itself for its life: the lock on its state directory, the record of what it did,
/// the status file it rewrites and the metrics it serves.
struct RunState {
    RunHost host;
    std::filesystem::path dir;
    RunLock lock;
    RunRecord record;
    bool writes_status = false;           ///< false when the state directory could not be used
    bool warned_status = false;           ///< a failed write has been warned about, and none has succeeded since
    std::shared_ptr<MetricsBoard> board;  ///< what the metrics server serves; empty when metrics are off
    std::optional<MetricsServer> server;
};

/// Opens `run`'s state in `dir`: creates it (0700), takes the lock and writes the first status.json, and
/// serves metrics, until `close_run_state`, when `config.metrics.listen` names an address. A directory that cannot be created or
/// written is one warning and no status; fails when another `run` holds the lock ("another `vindrel run`
/// (pid N) is using DIR") or the metrics address cannot be listened on.
[[nodiscard]] Result<std::unique_ptr<RunState>> open_run_state(
    const std::filesystem::path& dir, const AppConfig& config, RunHost host);

/// A pass begins.
void before_pass(RunState& state);

/// The pass ran no round for `reason`.
void after_skip(RunState& state, SkipReason reason);

/// A round finished.
void after_round(RunState& state, const RoundFacts& round);

/// The GPU round of the adapter `selector` (named `name`) failed for `why`.
void after_gpu_failure(RunState& state, std::string_view selector, std::string_view name, GpuFailure why);

/// The adapter `selector` was set aside until `until`, or is back in use when that is empty.
void after_set_aside(RunState& state, std::string_view selector, std::string_view name, std::optional<WallTime> until);

/// The pass ended; the next begins after `wait`, or none does (`run --once`, or a stop was requested).
void after_pass(RunState& state, std::optional<std::chrono::seconds> wait);

/// Ends `run`'s state: stops its metrics server, the server's thread joined (the lock is released when the state
/// itself goes).
void close_run_state(RunState& state);

/// The path of the status file in `dir`.
[[nodiscard]] std::filesystem::path status_file_path(const std::filesystem::path& dir);

}  // namespace vindrel
