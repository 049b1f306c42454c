#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include <asio/awaitable.hpp>

#include "config/config.hpp"
#include "core/async.hpp"
#include "core/error.hpp"
#include "gpu/webgpu/api.hpp"
#include "app/cli.hpp"
#include "pass/pass.hpp"
#include "system/power.hpp"

namespace vindrel {

/// The line `run` prints when it skips a pass: both numbers with one decimal.
[[nodiscard]] std::string skip_line(float usage, float max_cpu_pct);

/// The pause between passes of `run`: `interval_sec`, but at least five seconds.
[[nodiscard]] std::chrono::seconds pass_interval(std::uint64_t interval_sec);

/// Measures the host's CPU usage in percent for the gate of `run`.
using UsageProbe = std::function<float()>;

/// The host facts the gates of `run` read beside the clock and the pause mark: the CPU usage and the power supply.
struct GateProbes {
    UsageProbe measure_usage;
    std::function<PowerSource()> power_source;
};

/// The host's own: the 350 ms CPU usage measurement and the power supplies under /sys.
[[nodiscard]] GateProbes system_gate_probes();

/// The loop of `run`: check the gates in order (a pause in `state`'s directory, the compute hours, the battery, the
/// CPU usage), print the first that holds as the skip line or run a pass (`run_pass`, setting aside adapters that
/// keep failing) on `host`, then end (with `once`) or wait for the next pass, keeping what it did in `state`; a
/// `stop` request lets a round in progress finish and ends the loop before the next one, cutting the wait between
/// passes short.
[[nodiscard]] asio::awaitable<Status> run_loop(const AppConfig& config, RunCommand command, const PassHost& host,
    RunState& state, GateProbes probes, std::stop_token stop);

}  // namespace vindrel
