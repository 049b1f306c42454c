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
#include "run/service_status.hpp"
#include "system/run_lock.hpp"
#include "system/service_manager.hpp"

namespace vindrel {

/// What `run`'s memory of itself needs from the host: the wall clock, where warnings go, the process id and the
/// service manager to tell its status, with the time zone of the times in it.
struct RunHost {
    WallClock clock;
    std::function<void(std::string_view line)> warn;  ///< one line, its line feed included
    pid_t pid = 0;
    ServiceNotify notify;                               ///< empty: nobody is told
    TimeZone zone;                                      ///< needed with `notify`
    std::optional<std::chrono::microseconds> watchdog;  ///< how often to send WATCHDOG=1; none: never
};

/// Host facts of this process: the system clock, standard error, getpid(), sd_notify, the host's time zone and the
/// watchdog's ping interval.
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
    PassTally tally;          ///< what the status line says of the pass in progress or the latest one
    std::string told_status;  ///< the status line the service manager has last been told
};

/// Opens `run`'s state in `dir`: creates it (0700), takes the lock and writes the first status.json, and
/// serves metrics, until `close_run_state`, when `config.metrics.listen` names an address. A directory that cannot be
/// created or written is one warning and no status; fails when another `run` holds the lock ("another `vindrel run`
/// (pid N) is using DIR") or the metrics address cannot be listened on.
[[nodiscard]] Result<std::unique_ptr<RunState>> open_run_state(
    const std::filesystem::path& dir, const AppConfig& config, RunHost host);

/// A pass begins.
void before_pass(RunState& state);

/// The pass ran no round for `reason`, which `why` says as a person reads it ("on battery").
void after_skip(RunState& state, SkipReason reason, std::string_view why);

/// A round finished.
void after_round(RunState& state, const RoundFacts& round);

/// The GPU round of the adapter `selector` (named `name`) failed for `why`.
void after_gpu_failure(RunState& state, std::string_view selector, std::string_view name, GpuFailure why);

/// The adapter `selector` was set aside until `until`, or is back in use when that is empty.
void after_set_aside(RunState& state, std::string_view selector, std::string_view name, std::optional<WallTime> until);

/// The pass ended; the next begins after `wait`, or none does (`run --once`, or a stop was requested).
void after_pass(RunState& state, std::optional<std::chrono::seconds> wait);

/// The configuration was read again: passes are now `interval_sec` apart, and a next pass that is waited for begins
/// `wait` after the latest one ended.
void after_reload(RunState& state, std::uint64_t interval_sec, std::chrono::seconds wait);

/// Serves the metrics on `listen` ("HOST:PORT") from now on, or none when it is empty, in place of the address served
/// so far; fails as `start_metrics_server` does, the old address still served.
[[nodiscard]] Status serve_metrics_on(RunState& state, std::string_view listen);

/// Tells the service manager `message` ("READY=1", "STOPPING=1", …) with the status line, when there is one to tell.
void tell_service(RunState& state, std::string_view message);

/// Ends `run`'s state: stops its metrics server, the server's thread joined (the lock is released when the state
/// itself goes).
void close_run_state(RunState& state);

/// The path of the status file in `dir`.
[[nodiscard]] std::filesystem::path status_file_path(const std::filesystem::path& dir);

}  // namespace vindrel
