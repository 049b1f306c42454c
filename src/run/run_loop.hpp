#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

#include <asio/awaitable.hpp>

#include "config/adapter_choice.hpp"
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
    std::optional<AdapterChoice> adapter;  ///< `--adapter`, which a reloaded configuration's adapters give way to too
    /// Reads the configuration again when SIGHUP asks for it; empty: SIGHUP keeps its default meaning.
    std::function<Result<AppConfig>()> reload;
};

/// Makes `loaded`, the configuration read again, the one `run` goes on with from its next pass: its adapters
/// (`gpu_choice` of it and `adapter`) in `gpu`, its interval in `state`, its metrics address served in place of the old
/// one (the old one closed first when both name one port). A `loaded` that is an error, or whose adapters
/// `listing` lacks, is one warning and changes nothing; an address that cannot be listened on is one warning and the
/// old one stays served. True when `loaded` took effect.
bool reload_run_config(AppConfig& config, GpuConfig& gpu, const std::optional<AdapterChoice>& adapter,
    const Result<AppConfig>& loaded, const Result<std::vector<ListedAdapter>>& listing, RunState& state);

/// The loop of `run`: check the gates in order (a pause in `state`'s directory, the compute hours, the battery, the
/// CPU usage), print the first that holds as the skip line or run a pass (`run_pass`, setting aside adapters that
/// keep failing) on `host`, then end (with `options.once`) or wait for the next pass, keeping what it did in `state`;
/// a `stop` request lets a round in progress finish and ends the loop before the next one, cutting the wait between
/// passes short. The service manager is told READY=1 once the adapters are checked, the status line as it changes,
/// STOPPING=1 at the stop request, WATCHDOG=1 at `state.host.watchdog`'s interval from this thread, and RELOADING=1 and
/// READY=1 around a reload that SIGHUP asks for (with `options.reload`), done before the next pass.
[[nodiscard]] asio::awaitable<Status> run_loop(const AppConfig& initial_config, RunOptions options,
    const PassHost& host, RunState& state, GateProbes probes, std::stop_token stop);

}  // namespace vindrel
