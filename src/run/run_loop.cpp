#include "run/run_loop.hpp"

#include <algorithm>
#include <memory>
#include <system_error>

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "core/output.hpp"
#include "core/text.hpp"
#include "system/system.hpp"

namespace vindrel {

std::string skip_line(float usage, float max_cpu_pct)
{
    return "skip: CPU usage " + fixed(usage, 1) + "% > max_cpu_pct " + fixed(max_cpu_pct, 1) + "%\n";
}

std::chrono::seconds pass_interval(std::uint64_t interval_sec)
{
    constexpr std::uint64_t shortest = 5;
    // The timer counts in steady-clock ticks; a longer pause is cut to the farthest one it can hold.
    constexpr auto longest = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(asio::steady_timer::duration::max()).count());
    return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::clamp(interval_sec, shortest, longest)));
}

GateProbes system_gate_probes()
{
    return {
        .measure_usage = measure_cpu_usage,
        .power_source = [] { return power_source(read_power_supplies(host_sysfs_root)); },
    };
}

namespace {

// The first gate of a pass that holds, in their order; the CPU usage is measured only when the others let the
// pass run.
std::optional<Skip> pass_gate(const AppConfig& config, const PassHost& host, const RunState& state, const GateProbes& probes)
{
    const auto now = wall_time(state.host.clock());
    if (auto paused = pause_gate(read_pause(state.dir, now), host.zone)) {
        return paused;
    }
    if (auto outside = hours_gate(config.compute.hours, host.zone(now))) {
        return outside;
    }
    if (auto battery = battery_gate(config.compute, probes.power_source())) {
        return battery;
    }
    return cpu_gate(config.compute, probes.measure_usage());
}

}  // namespace

asio::awaitable<Status> run_loop(const AppConfig& config, RunCommand command, const PassHost& host,
    RunState& state, GateProbes probes, std::stop_token stop)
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
    memory.state = &state;
    const GpuConfig gpu = gpu_choice(config.gpu, command.adapter);
    // A selector that names no adapter is an error at start, whether or not the first pass is skipped.
    if (Status checked = check_selectors(host.list_adapters(), gpu); !checked) {
        co_return checked;
    }
    while (!stop.stop_requested()) {
        const auto skip = pass_gate(config, host, state, probes);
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
            auto pass = run_pass(config, RoundOptions{}, gpu, host, SetAside::AfterBadPasses, memory, stop);
            if (auto outcome = co_await std::move(pass); !outcome) {
                co_return outcome;
            }
        }
        if (command.once || stop.stop_requested()) {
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
