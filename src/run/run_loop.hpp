#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>

#include <asio/awaitable.hpp>

#include "config/config.hpp"
#include "core/error.hpp"
#include "pass/pass.hpp"
#include "run/gates.hpp"
#include "run/run_state.hpp"

namespace vindrel {

/// The pause between passes of `run`: `interval_sec`, but at least five seconds.
[[nodiscard]] std::chrono::seconds pass_interval(std::uint64_t interval_sec);

/// What the loop is asked beyond the configuration: one pass or passes until stopped, on the adapters `gpu` chooses.
struct RunOptions {
    bool once = false;
    GpuConfig gpu;
};

/// The loop of `run`: check the gates in order (a pause in `state`'s directory, the compute hours, the battery, the
/// CPU usage), print the first that holds as the skip line or run a pass (`run_pass`, setting aside adapters that
/// keep failing) on `host`, then end (with `options.once`) or wait for the next pass, keeping what it did in `state`;
/// a `stop` request lets a round in progress finish and ends the loop before the next one, cutting the wait between
/// passes short.
[[nodiscard]] asio::awaitable<Status> run_loop(const AppConfig& config, RunOptions options, const PassHost& host,
    RunState& state, GateProbes probes, std::stop_token stop);

}  // namespace vindrel
