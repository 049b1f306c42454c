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
#include "main/cli.hpp"
#include "main/pass.hpp"

namespace vindrel {

/// The line `run` prints when it skips a pass: both numbers with one decimal.
[[nodiscard]] std::string skip_line(float usage, float max_cpu_pct);

/// The pause between passes of `run`: `interval_sec`, but at least five seconds.
[[nodiscard]] std::chrono::seconds pass_interval(std::uint64_t interval_sec);

/// Measures the host's CPU usage in percent for the gate of `run`.
using UsageProbe = std::function<float()>;

/// The loop of `run`: gate on CPU usage, run a pass (`run_pass`, setting aside adapters that keep failing) on
/// `host` or print the skip line, then end (with `once`) or wait for the next pass, keeping what it did in `state`;
/// a `stop` request lets a round in progress finish and ends the loop before the next one, cutting the wait
/// between passes short.
[[nodiscard]] asio::awaitable<Status> run_loop(const AppConfig& config, RunCommand command, const PassHost& host,
    RunState& state, UsageProbe measure_usage, std::stop_token stop);

}  // namespace vindrel
