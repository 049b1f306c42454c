#include "run/run_loop.hpp"

#include <algorithm>
#include <memory>
#include <system_error>

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "core/output.hpp"
#include "gpu/helper/process.hpp"
#include "gpu/verify.hpp"
#include "pass/report.hpp"
#include "pass/selection.hpp"
#include "run/pause.hpp"

namespace vindrel {

std::chrono::seconds pass_interval(std::uint64_t interval_sec)
{
    constexpr std::uint64_t shortest = 5;
    // The timer counts in steady-clock ticks; a longer pause is cut to the farthest one it can hold.
    constexpr auto longest = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(asio::steady_timer::duration::max()).count());
    return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::clamp(interval_sec, shortest, longest)));
}

namespace {

// The first gate of a pass that holds, in their order; the CPU usage is measured only when the others let the
// pass run.
std::optional<Skip> pass_gate(const AppConfig& config, const RunState& state, const GateProbes& probes)
{
    const auto now = wall_time(state.host.clock());
    if (auto paused = pause_gate(read_pause(state.dir, now), probes.zone)) {
        return paused;
    }
    if (auto outside = hours_gate(config.compute.hours, probes.zone(now))) {
        return outside;
    }
    if (auto battery = battery_gate(config.compute, probes.power_source())) {
        return battery;
    }
    return cpu_gate(config.compute, probes.measure_usage());
}

GpuFailure gpu_failure_of(const Error& error)
{
    if (records_differ(error)) {
        return GpuFailure::RecordMismatch;
    }
    if (helper_timed_out(error)) {
        return GpuFailure::TimedOut;
    }
    return helper_crashed(error) ? GpuFailure::Crashed : GpuFailure::Failed;
}

// What `run` keeps of a round: a GPU failure under its adapter, then the round under the adapter whose GPU ran it
// or, when the CPU engine ran it, under `cpu`.
void keep_record(RunState& state, const std::optional<ListedAdapter>& planned, const RoundOutcome& outcome)
{
    if (outcome.gpu_error && planned) {
        after_gpu_failure(state, planned->selector, planned->target.details.name, gpu_failure_of(*outcome.gpu_error));
    }
    if (!outcome.result) {
        return;
    }
    const BenchResult& result = *outcome.result;
    const bool on_gpu = !outcome.gpu_error;
    // Without a listing the round asks for the best adapter, which is then its name.
    const std::string gpu_selector = planned ? planned->selector : "best";
    after_round(state,
        RoundFacts{
            .selector = on_gpu ? gpu_selector : std::string(cpu_round_selector),
            .name = result.adapter.device,
            .mode = on_gpu ? RoundMode::Gpu : RoundMode::Cpu,
            .configs = result.configs_tested,
            .elapsed_sec = result.elapsed_sec,
            .configs_per_sec = result.configs_per_sec,
            .best = best_line(result.best),
            .submission = outcome.submission,
        });
}

// How `run` follows a pass: each round into its record, the adapters it sets aside and takes back, and a pause given
// during a round, which ends the pass after it.
PassObserver run_observer(RunState& state, const TimeZone& zone)
{
    return {
        .holds_next_round =
            [&state, zone] {
                const auto paused = pause_gate(read_pause(state.dir, wall_time(state.host.clock())), zone);
                if (paused) {
                    print_out(paused->line);
                }
                return paused.has_value();
            },
        .round_ended = [&state](const std::optional<ListedAdapter>& adapter,
                           const RoundOutcome& outcome) { keep_record(state, adapter, outcome); },
        .set_aside =
            [&state](const ListedAdapter& adapter) {
                after_set_aside(state, adapter.selector, adapter.target.details.name,
                    wall_time(state.host.clock() + set_aside_period));
            },
        .back_in_use =
            [&state](const ListedAdapter& adapter) {
                after_set_aside(state, adapter.selector, adapter.target.details.name, std::nullopt);
            },
    };
}

}  // namespace

asio::awaitable<Status> run_loop(const AppConfig& config, RunOptions options, const PassHost& host, RunState& state,
    GateProbes probes, std::stop_token stop)
{
    const auto executor = co_await asio::this_coro::executor;
    // A stop request arrives on another thread and the timer belongs to this one, so the request is
    // posted here; the posted handler may run after the loop has ended, so it shares the timer.
    const auto timer = std::make_shared<asio::steady_timer>(executor);
    const std::stop_callback cut_wait_short(
        stop, [executor, timer] { asio::post(executor, [timer] { timer->cancel(); }); });
    // One memory for the whole loop: an unchanged fallback reason is shown once, not every pass, and an adapter
    // that keeps failing is set aside.
    PassMemory memory;
    const PassObserver observer = run_observer(state, probes.zone);
    // A selector that names no adapter is an error at start, whether or not the first pass is skipped.
    if (Status checked = check_selectors(host.list_adapters(), options.gpu); !checked) {
        co_return checked;
    }
    while (!stop.stop_requested()) {
        const auto skip = pass_gate(config, state, probes);
        // A stop that came while measuring starts no round; one that comes during a round lets it
        // finish, its submission included.
        if (stop.stop_requested()) {
            break;
        }
        before_pass(state);
        if (skip) {
            print_out(skip->line);
            after_skip(state, skip->reason);
        } else {
            auto pass
                = run_pass(config, RoundOptions{}, options.gpu, host, SetAside::AfterBadPasses, memory, observer, stop);
            const auto outcome = co_await std::move(pass);
            if (!outcome) {
                co_return status_of(outcome);
            }
            // A pass whose every adapter was too hot ran nothing, as a pass skipped for any other reason.
            if (outcome->too_hot == outcome->planned) {
                after_skip(state, SkipReason::Temperature);
            }
        }
        if (options.once || stop.stop_requested()) {
            after_pass(state, std::nullopt);
            break;
        }
        after_pass(state, pass_interval(config.compute.interval_sec));
        timer->expires_after(pass_interval(config.compute.interval_sec));
        std::error_code cancelled;
        co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
    }
    co_return Status{};
}

}  // namespace vindrel
