#include "run/run_loop.hpp"

#include <algorithm>
#include <csignal>
#include <memory>
#include <system_error>

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "core/output.hpp"
#include "core/text.hpp"
#include "gpu/helper/process.hpp"
#include "gpu/verify.hpp"
#include "pass/report.hpp"
#include "pass/selection.hpp"
#include "run/pause.hpp"
#include "system/service_manager.hpp"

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

// A skip line as the status line says it: without "skip: " and its line feed.
std::string_view skip_reason_text(std::string_view line)
{
    constexpr std::string_view lead = "skip: ";
    if (line.starts_with(lead)) {
        line.remove_prefix(lead.size());
    }
    if (line.ends_with('\n')) {
        line.remove_suffix(1);
    }
    return line;
}

// WATCHDOG=1 every `interval` from a timer of the loop's thread, so that the pings stop when the thread stops turning.
struct WatchdogPings {
    asio::steady_timer timer;
    std::chrono::microseconds interval;
    ServiceNotify notify;
};

void ping_watchdog_after(const std::shared_ptr<WatchdogPings>& pings)
{
    pings->timer.expires_after(pings->interval);
    pings->timer.async_wait([pings](const std::error_code& error) {
        if (error) {
            return;
        }
        pings->notify("WATCHDOG=1");
        ping_watchdog_after(pings);
    });
}

// SIGHUP, served on the loop's thread: it marks a reload as asked for and cuts the wait between passes short, so a
// SIGHUP during a pass is seen when the pass has ended.
struct ReloadRequests {
    explicit ReloadRequests(const asio::any_io_executor& executor)
        : hangups(executor, SIGHUP)
    {
    }

    asio::signal_set hangups;
    bool asked = false;
};

void watch_hangups(const std::shared_ptr<ReloadRequests>& requests, const std::shared_ptr<asio::steady_timer>& timer)
{
    requests->hangups.async_wait([requests, timer](const std::error_code& error, int /*signal_number*/) {
        if (error) {
            return;
        }
        requests->asked = true;
        timer->cancel();
        watch_hangups(requests, timer);
    });
}

// The handlers above hold their own state; leaving the loop cancels them, which lets it go.
struct ServiceWatches {
    std::shared_ptr<WatchdogPings> pings;
    std::shared_ptr<ReloadRequests> reloads;

    ServiceWatches() = default;
    ServiceWatches(const ServiceWatches&) = delete;
    ServiceWatches& operator=(const ServiceWatches&) = delete;
    ~ServiceWatches()
    {
        if (pings) {
            pings->timer.cancel();
        }
        if (reloads) {
            std::error_code ignored;
            reloads->hangups.cancel(ignored);
            reloads->hangups.clear(ignored);
        }
    }
};

// Takes a reload that SIGHUP asked for, if one did, telling the service manager around it.
void reload_if_asked(
    ServiceWatches& watches, AppConfig& config, RunOptions& options, const PassHost& host, RunState& state)
{
    if (!watches.reloads || !watches.reloads->asked) {
        return;
    }
    watches.reloads->asked = false;
    tell_service(state, "RELOADING=1\n" + monotonic_usec_assignment());
    (void)reload_run_config(config, options.gpu, options.adapter, options.reload(), host.list_adapters(), state);
    tell_service(state, "READY=1");
}

// Whether `listen` names the port the metrics are served on now, which that server holds until it stops.
bool port_in_use(const RunState& state, std::string_view listen)
{
    const auto address = parse_listen_address(listen);
    return state.server && address && address->port == std::to_string(state.server->port);
}

// Serves the metrics on `listen` in place of `old`, and returns the address served afterwards. A new address on the
// old one's port ("127.0.0.1:9464" to "0.0.0.0:9464") is taken with the old server stopped, which holds the port
// until then; when it cannot be, the old address is served again, or, when that fails too, none. A failure is one
// warning.
std::string move_metrics(RunState& state, const std::string& old, const std::string& listen)
{
    const bool port_held = port_in_use(state, listen);
    if (port_held) {
        (void)serve_metrics_on(state, "");
    }
    Status served = serve_metrics_on(state, listen);
    if (served) {
        return listen;
    }
    if (port_held && !serve_metrics_on(state, old)) {
        state.host.warn("warning: " + render_one_line(served.error()) + "; metrics are off, " + old
            + " could not be listened on again\n");
        return "";
    }
    state.host.warn("warning: " + render_one_line(served.error()) + "; "
        + (old.empty() ? std::string("metrics stay off") : "metrics stay on " + old) + "\n");
    return old;
}

}  // namespace

bool reload_run_config(AppConfig& config, GpuConfig& gpu, const std::optional<AdapterChoice>& adapter,
    const Result<AppConfig>& loaded, const Result<std::vector<ListedAdapter>>& listing, RunState& state)
{
    const auto refused = [&state](const Error& error) {
        state.host.warn("warning: the configuration was not reloaded: " + render_one_line(error)
            + "; the one loaded before stays in force\n");
        return false;
    };
    if (!loaded) {
        return refused(loaded.error());
    }
    GpuConfig chosen = gpu_choice(loaded->gpu, adapter);
    if (Status checked = check_selectors(listing, chosen); !checked) {
        return refused(checked.error());
    }
    AppConfig next = *loaded;
    if (next.metrics.listen != config.metrics.listen) {
        next.metrics.listen = move_metrics(state, config.metrics.listen, next.metrics.listen);
    }
    config = std::move(next);
    gpu = std::move(chosen);
    after_reload(state, config.compute.interval_sec, pass_interval(config.compute.interval_sec));
    return true;
}

asio::awaitable<Status> run_loop(const AppConfig& initial_config, RunOptions options, const PassHost& host,
    RunState& state, GateProbes probes, std::stop_token stop)
{
    const auto executor = co_await asio::this_coro::executor;
    // A reload replaces this copy; the passes read it.
    AppConfig config = initial_config;
    // A stop request arrives on another thread and the timer belongs to this one, so the request is
    // posted here; the posted handler may run after the loop has ended, so it shares the timer. The service manager
    // is told at once, from that thread, that the service is stopping.
    const auto timer = std::make_shared<asio::steady_timer>(executor);
    const std::stop_callback cut_wait_short(stop, [executor, timer, notify = state.host.notify] {
        if (notify) {
            notify("STOPPING=1");
        }
        asio::post(executor, [timer] { timer->cancel(); });
    });
    ServiceWatches watches;
    if (state.host.notify && state.host.watchdog) {
        watches.pings = std::make_shared<WatchdogPings>(
            WatchdogPings{asio::steady_timer(executor), *state.host.watchdog, state.host.notify});
        ping_watchdog_after(watches.pings);
    }
    if (options.reload) {
        watches.reloads = std::make_shared<ReloadRequests>(executor);
        watch_hangups(watches.reloads, timer);
    }
    // One memory for the whole loop: an unchanged fallback reason is shown once, not every pass, and an adapter
    // that keeps failing is set aside.
    PassMemory memory;
    const PassObserver observer = run_observer(state, probes.zone);
    // A selector that names no adapter is an error at start, whether or not the first pass is skipped.
    if (Status checked = check_selectors(host.list_adapters(), options.gpu); !checked) {
        co_return checked;
    }
    tell_service(state, "READY=1");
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
            after_skip(state, skip->reason, skip_reason_text(skip->line));
        } else {
            auto pass
                = run_pass(config, RoundOptions{}, options.gpu, host, SetAside::AfterBadPasses, memory, observer, stop);
            const auto outcome = co_await std::move(pass);
            if (!outcome) {
                co_return status_of(outcome);
            }
            // A pass whose every adapter was too hot ran nothing, as a pass skipped for any other reason.
            if (outcome->too_hot == outcome->planned) {
                after_skip(state, SkipReason::Temperature, "every adapter too hot");
            }
        }
        if (options.once || stop.stop_requested()) {
            after_pass(state, std::nullopt);
            break;
        }
        after_pass(state, pass_interval(config.compute.interval_sec));
        // A reload asked for during the pass is taken now, one asked for during the wait at once: the next pass begins
        // the new interval after this one ended.
        const auto ended = std::chrono::steady_clock::now();
        for (;;) {
            reload_if_asked(watches, config, options, host, state);
            const auto waited = std::chrono::steady_clock::now() - ended;
            timer->expires_after(std::max(pass_interval(config.compute.interval_sec) - waited, decltype(waited){}));
            std::error_code cancelled;
            co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
            if (stop.stop_requested() || !watches.reloads || !watches.reloads->asked) {
                break;
            }
        }
    }
    co_return Status{};
}

}  // namespace vindrel
