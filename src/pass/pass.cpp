/*
 * Plans one pass as a list of rounds, then runs them one after another. The plan comes from the
 * adapter listing, the GPU settings and what earlier passes left in PassMemory; each round that is
 * run is then reported to the observer and counted for or against its adapter. The memory carries
 * failure counts, set-aside times, earlier listings and given warnings, so a caller that repeats
 * passes must hand in the same one. An adapter gone since an earlier pass is planned as a round
 * that carries an error.
 */
#include "pass/pass.hpp"

#include <algorithm>
#include <memory>
#include <ranges>
#include <utility>

#include "core/output.hpp"
#include "gpu/helper/process.hpp"
#include "gpu/helper/requests.hpp"
#include "gpu/temperature.hpp"
#include "pass/selection.hpp"
#include "pass/skip.hpp"

namespace vindrel {
namespace {

// The adapter a selector named on an earlier pass, for a round that finds it gone; the selector alone when it was
// never listed.
ListedAdapter last_known(const std::string& selector, const PassMemory& memory)
{
    const auto found = std::ranges::find_if(
        memory.listed_before | std::views::reverse, [&](const ListedAdapter& a) { return names_adapter(a, selector); });
    if (found != memory.listed_before.rend()) {
        return *found;
    }
    return ListedAdapter{.index = 0, .selector = selector, .pci = {}, .target = {}, .best = false, .selected = false};
}

}  // namespace

Result<std::vector<PlannedRound>> plan_pass(const Result<std::vector<ListedAdapter>>& listing, const GpuConfig& gpu,
    SetAside set_aside, PassClock::time_point now, PassMemory& memory, const PassObserver& observer)
{
    const std::vector<ListedAdapter> none;
    const AdapterSelection selection = select_adapters(listing ? *listing : none, gpu);
    // Selectors are checked until a first plan succeeds, while a wrong one can still end the
    // command; afterwards a name that matches nothing becomes a failed round below.
    if (!memory.started) {
        if (Status checked = check_selectors(listing, gpu); !checked) {
            return std::unexpected(std::move(checked.error()));
        }
    }
    for (const std::string& selector : selection.unmatched) {
        if (memory.warned_exclusions.insert(selector).second) {
            print_diagnostic(Severity::Warning, unmatched_exclusion_warning(selector));
        }
    }

    std::vector<PlannedRound> rounds;
    // A survey that timed out or crashed says nothing about single adapters, so one round without
    // an adapter carries the error and no failure is counted against any of them.
    if (!listing && survey_broke_down(listing.error())) {
        rounds.push_back({.adapter = std::nullopt, .no_gpu = listing.error()});
        return rounds;
    }
    std::size_t resting = 0;
    // Set aside until after `now`: the pass leaves the adapter out; one whose hour is over is back in use.
    const auto rests = [&](const ListedAdapter& adapter) {
        AdapterHealth& health = memory.health[adapter.selector];
        if (set_aside == SetAside::Never || !health.set_aside_until) {
            return false;
        }
        if (now < *health.set_aside_until) {
            ++resting;
            return true;
        }
        // Clearing the time lets the observer hear of the return once, not on every later pass.
        health.set_aside_until.reset();
        if (observer.back_in_use) {
            observer.back_in_use(adapter);
        }
        return false;
    };
    for (const ListedAdapter& adapter : selection.adapters) {
        if (!rests(adapter)) {
            rounds.push_back({.adapter = adapter, .no_gpu = std::nullopt});
        }
    }
    // An adapter named on an earlier pass that has gone since is a failed round, not the end of `run`, and is set
    // aside as a listed one is.
    for (const std::string& selector : selection.unknown) {
        // Health is looked up by the selector last listed, so a vanished adapter keeps the failure
        // count and rest it had while it was present.
        if (ListedAdapter gone = last_known(selector, memory); !rests(gone)) {
            rounds.push_back({.adapter = std::move(gone), .no_gpu = Error{{"the adapter is no longer listed"}}});
        }
    }
    if (listing) {
        for (const ListedAdapter& adapter : *listing) {
            // Each listed selector keeps one entry, moved to the end, so the backward search in
            // last_known meets the latest sighting first. Adapters missing from this listing keep
            // their old entry.
            std::erase_if(memory.listed_before, [&](const ListedAdapter& a) { return a.selector == adapter.selector; });
            memory.listed_before.push_back(adapter);
        }
    }
    if (rounds.empty() && (resting > 0 || selection.excluded > 0)) {
        const char* why = resting > 0 ? "every selected adapter is set aside" : "every selected adapter is excluded";
        rounds.push_back({.adapter = std::nullopt, .no_gpu = Error{{why}}});
    }
    // Nothing was selected, set aside or excluded: one round with neither adapter nor error goes
    // ahead without a target, so a plan that succeeds has at least one round.
    if (rounds.empty()) {
        rounds.push_back({.adapter = std::nullopt, .no_gpu = std::nullopt});
    }
    return rounds;
}

// Counts failed passes in a row for each adapter. A success returns the count to zero, and so does
// reaching the limit, so an adapter back from its rest must fail the full number of times again
// before it is set aside once more.
void note_adapter_pass(const ListedAdapter& adapter, const std::optional<Error>& gpu_error, SetAside set_aside,
    PassClock::time_point now, PassMemory& memory, const PassObserver& observer)
{
    if (set_aside == SetAside::Never) {
        return;
    }
    AdapterHealth& health = memory.health[adapter.selector];
    if (!gpu_error) {
        health.bad_passes = 0;
        return;
    }
    if (++health.bad_passes < bad_passes_to_set_aside) {
        return;
    }
    health.bad_passes = 0;
    health.set_aside_until = now + set_aside_period;
    if (observer.set_aside) {
        observer.set_aside(adapter);
    }
    print_diagnostic(Severity::Warning,
        "warning: " + adapter_label(adapter) + " is set aside for an hour: its GPU round failed in "
            + std::to_string(bad_passes_to_set_aside)
            + " passes in a row, the last time with: " + render_one_line(*gpu_error) + "\n");
}

// The closures hold their own copies of the helper path and the stop token, since they outlive
// this call. Listing stops with the token given here, a round with the one passed to the engine
// factory.
PassHost system_pass_host(Workers workers, std::stop_token stop)
{
    // Each pass lists the adapters afresh, so one that comes or goes between passes is seen.
    const std::filesystem::path helper = installed_gpu_helper();
    return {
        .gpu = [helper](std::chrono::seconds timeout, std::stop_token round_stop) -> Result<GpuEngine> {
            return helper_engine(helper, timeout, std::move(round_stop));
        },
        .list_adapters = [helper, stop]() -> Result<std::vector<ListedAdapter>> {
            auto survey = survey_in_helper(helper, survey_timeout, stop);
            if (!survey) {
                return fail("could not list the GPU adapters", std::move(survey.error()));
            }
            return listing_of(*survey);
        },
        .now = [] { return PassClock::now(); },
        .workers = workers,
        .temperature = [sources = host_temperature_sources()](
                           const ListedAdapter& adapter) { return adapter_temperature(adapter, sources); },
    };
}

bool survey_broke_down(const Error& error)
{
    return helper_timed_out(error) || helper_crashed(error);
}

asio::awaitable<Result<PassOutcome>> run_pass(const AppConfig& config, RoundOptions options, GpuConfig gpu,
    const PassHost& host, SetAside set_aside, PassMemory& memory, PassObserver observer, std::stop_token stop)
{
    auto plan = plan_pass(host.list_adapters(), gpu, set_aside, host.now(), memory, observer);
    if (!plan) {
        co_return std::unexpected(std::move(plan.error()));
    }
    memory.started = true;
    PassOutcome done{.planned = plan->size()};
    CpuFallback fallback = CpuFallback::Allowed;
    for (std::size_t i = 0; i < plan->size(); ++i) {
        // The first round is started even if a stop was requested beforehand; later ones are given
        // up.
        if (i > 0 && stop.stop_requested()) {
            break;
        }
        // A pause given during a round lets that round finish and starts no other.
        if (i > 0 && observer.holds_next_round && observer.holds_next_round()) {
            break;
        }
        const PlannedRound& planned = (*plan)[i];
        // The sensors are read only under a limit: NVML starts a session of its own for each reading.
        if (gpu.max_temp_c != 0 && planned.adapter && !planned.no_gpu) {
            // A hot adapter is skipped, not failed: its count of bad passes stays as it was. With
            // three rounds planned, the first too hot and a stop before the third, rounds is 1 and
            // too_hot is 1.
            if (const auto hot = temperature_gate(*planned.adapter, host.temperature(*planned.adapter), gpu)) {
                print_out(hot->line);
                ++done.too_hot;
                continue;
            }
        }
        const std::string label = planned.adapter ? adapter_label(*planned.adapter) : std::string();
        if (plan->size() > 1) {
            print_out("round on " + label + "\n");
        }
        const Result<GpuEngine> engine = planned.no_gpu ? Result<GpuEngine>(std::unexpected(*planned.no_gpu))
                                                        : host.gpu(std::chrono::seconds(gpu.round_timeout_sec), stop);
        RoundAdapter adapter{
            .target = planned.adapter && !planned.no_gpu ? std::optional(planned.adapter->target) : std::nullopt,
            .label = label,
            .fallback = fallback,
        };
        auto round = run_round(config, options, engine, adapter, host.workers, memory.notice);
        auto outcome = co_await std::move(round);
        if (!outcome) {
            co_return std::unexpected(std::move(outcome.error()));
        }
        ++done.rounds;
        // The CPU stands in once per pass: if the first of three rounds fails on the GPU but still
        // has a result, the other two are told the fallback is spent.
        if (outcome->gpu_error && outcome->result) {
            fallback = CpuFallback::Spent;
        }
        if (observer.round_ended) {
            observer.round_ended(planned.adapter, *outcome);
        }
        if (planned.adapter) {
            // The clock is read again here, so a rest is timed from the end of the round and not
            // from the planning of the pass.
            note_adapter_pass(*planned.adapter, outcome->gpu_error, set_aside, host.now(), memory, observer);
        }
    }
    co_return done;
}

}  // namespace vindrel
