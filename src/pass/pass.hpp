#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "config/config.hpp"
#include "core/async.hpp"
#include "core/error.hpp"
#include "gpu/webgpu/adapter_list.hpp"
#include "gpu/webgpu/api.hpp"
#include "pass/round.hpp"

namespace vindrel {

/// The clock that times how long an adapter stays set aside.
using PassClock = std::chrono::steady_clock;

/// How many passes in a row an adapter's GPU round must fail before `run` sets the adapter aside.
inline constexpr unsigned bad_passes_to_set_aside = 3;

/// How long `run` sets aside an adapter whose GPU round keeps failing.
inline constexpr std::chrono::hours set_aside_period{1};

/// Whether a pass sets aside adapters whose GPU round keeps failing: `run` does, the one-off `bench` does not.
enum class SetAside { Never, AfterBadPasses };

/// What `run` remembers about one adapter: its bad passes in a row, and until when it is set aside.
struct AdapterHealth {
    unsigned bad_passes = 0;
    std::optional<PassClock::time_point> set_aside_until;
};

/// What a command carries from one pass to the next.
struct PassMemory {
    FallbackNotice notice;
    std::map<std::string, AdapterHealth> health;  ///< by selector
    std::vector<ListedAdapter> listed_before;     ///< each adapter listed so far, as last seen: names one gone since
    std::set<std::string> warned_exclusions;      ///< exclusions already warned about as matching nothing
    bool started = false;  ///< a pass has run: a selector that matches nothing is no longer an error
};

/// One round a pass plans: the adapter it runs on (none: the high-performance request's) or, with `no_gpu`, the CPU
/// engine alone for that reason.
struct PlannedRound {
    std::optional<ListedAdapter> adapter;
    std::optional<Error> no_gpu;
};

/// What a pass tells the command running it, as each step happens: `bench` listens to none of it, `run` keeps its
/// record and metrics by it and checks its pause mark. A callback left empty is not called.
struct PassObserver {
    /// Asked before each round after the first; true ends the pass there, the round before it finished.
    std::function<bool()> holds_next_round;
    /// A round ended: the adapter it was planned on (none: the high-performance request's) and how it went.
    std::function<void(const std::optional<ListedAdapter>& adapter, const RoundOutcome& outcome)> round_ended;
    /// The adapter's GPU round failed in `bad_passes_to_set_aside` passes in a row: it is set aside for
    /// `set_aside_period` from now.
    std::function<void(const ListedAdapter& adapter)> set_aside;
    /// The adapter's time set aside is over: the pass takes it again.
    std::function<void(const ListedAdapter& adapter)> back_in_use;
};

/// Plans a pass: one round per adapter `gpu` selects from `listing` (a selector that matches nothing fails the first
/// pass, naming what exists, and is a failed round later), less those set aside until after `now` with `set_aside`;
/// one round on the high-performance request's adapter when the choice finds none; one CPU round when exclusions or
/// set-asides leave none. Exclusions that match nothing are warned about once on standard error.
[[nodiscard]] Result<std::vector<PlannedRound>> plan_pass(const Result<std::vector<ListedAdapter>>& listing,
    const GpuConfig& gpu, SetAside set_aside, PassClock::time_point now, PassMemory& memory,
    const PassObserver& observer = {});

/// Counts a pass's outcome for `adapter` (a bad pass when `gpu_error` is set) and, at the third bad pass in a row,
/// sets the adapter aside until `now` + `set_aside_period`, warning on standard error and telling `observer`;
/// nothing with SetAside::Never.
void note_adapter_pass(const ListedAdapter& adapter, const std::optional<Error>& gpu_error, SetAside set_aside,
    PassClock::time_point now, PassMemory& memory, const PassObserver& observer = {});

/// The GPU engine of a round that may take `timeout` and heeds `stop`, or why there is none.
using RoundEngine = std::function<Result<GpuEngine>(std::chrono::seconds timeout, std::stop_token stop)>;

/// What a pass reaches on the host: the GPU engine of its rounds, the adapter listing, the clock, the workers and an
/// adapter's temperature in whole °C (nothing when unknown).
struct PassHost {
    RoundEngine gpu;
    std::function<Result<std::vector<ListedAdapter>>()> list_adapters;
    std::function<PassClock::time_point()> now;
    Workers workers;
    std::function<std::optional<int>(const ListedAdapter&)> temperature;
};

/// The host of a command: the GPU helper installed with this program for every round and the listing (so this
/// process never loads WebGPU or a Vulkan driver), its survey heeding `stop`, the steady clock and the adapters'
/// sensors (sysfs, NVML).
[[nodiscard]] PassHost system_pass_host(Workers workers, std::stop_token stop);

/// Whether a listing failed because the helper's survey ran out of time or crashed: the pass then runs its CPU
/// round with that reason rather than a GPU round that would meet the same driver.
[[nodiscard]] bool survey_broke_down(const Error& error);

/// What a pass did: the rounds it planned, those it ran, and the adapters whose round it skipped as too hot.
struct PassOutcome {
    std::size_t planned = 0;
    std::size_t rounds = 0;
    std::size_t too_hot = 0;

    bool operator==(const PassOutcome&) const = default;
};

/// One pass: the rounds `plan_pass` plans, in order, each preceded by "round on adapter N (SELECTOR)" when there are
/// several, each GPU round given `gpu.round_timeout_sec`; an adapter hotter than `gpu.max_temp_c` skips its round
/// with its skip line; at most one CPU round; a `stop` request, or `observer` holding the next round, lets the round
/// in progress finish (a GPU round within `helper_stop_grace`, else as a CPU round) and starts no further one.
[[nodiscard]] asio::awaitable<Result<PassOutcome>> run_pass(const AppConfig& config, RoundOptions options,
    GpuConfig gpu, const PassHost& host, SetAside set_aside, PassMemory& memory, PassObserver observer,
    std::stop_token stop);

}  // namespace vindrel
