#include "pass/pass.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "core/output.hpp"
#include "system/local_time.hpp"
#include "gpu/vulkan/devices.hpp"
#include "gpu/temperature.hpp"
#include "gpu/verify.hpp"
#include "commands/adapters.hpp"
#include "pass/report.hpp"

namespace vindrel {
namespace {

std::string joined(const std::vector<std::string>& texts)
{
    std::string out;
    for (const std::string& text : texts) {
        out += (out.empty() ? "" : ", ") + text;
    }
    return out;
}

// What a selector that matches nothing is told, so that the user can pick one that does.
Error what_exists(const Result<std::vector<ListedAdapter>>& listing)
{
    if (!listing) {
        return Error{{"no adapter is listed", render_one_line(listing.error())}};
    }
    if (listing->empty()) {
        return Error{{"no adapter is listed"}};
    }
    std::vector<std::string> shown;
    for (const ListedAdapter& adapter : *listing) {
        shown.push_back(adapter.selector == std::to_string(adapter.index)
                ? adapter.selector + " \"" + adapter.target.details.name + "\""
                : std::to_string(adapter.index) + " or " + adapter.selector + " \"" + adapter.target.details.name + "\"");
    }
    return Error{{"the adapters are " + joined(shown) + " (see `vindrel adapters`)"}};
}

// The adapter a selector named on an earlier pass, for a round that finds it gone; the selector alone when it was
// never listed.
ListedAdapter last_known(const std::string& selector, const PassMemory& memory)
{
    const auto found = std::ranges::find_if(memory.last_listing,
        [&](const ListedAdapter& a) { return a.selector == selector || std::to_string(a.index) == selector; });
    if (found != memory.last_listing.end()) {
        return *found;
    }
    return ListedAdapter{.index = 0, .selector = selector, .pci = {}, .target = {}, .best = false, .selected = false};
}

// What `run` keeps of a round: a GPU failure under its adapter, then the round under the adapter whose GPU ran it
// or, when the CPU engine ran it, under `cpu`.
void keep_record(RunState& state, const PlannedRound& planned, const RoundOutcome& outcome)
{
    if (outcome.gpu_error && planned.adapter) {
        after_gpu_failure(state, planned.adapter->selector, planned.adapter->target.details.name,
            records_differ(*outcome.gpu_error) ? GpuFailure::RecordMismatch : GpuFailure::Failed);
    }
    if (!outcome.result) {
        return;
    }
    const BenchResult& result = *outcome.result;
    const bool on_gpu = !outcome.gpu_error;
    // Without a listing the round asks for the best adapter, which is then its name.
    const std::string gpu_selector = planned.adapter ? planned.adapter->selector : "best";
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

}  // namespace

Status check_selectors(const Result<std::vector<ListedAdapter>>& listing, const GpuConfig& gpu)
{
    const std::vector<ListedAdapter> none;
    const AdapterSelection selection = select_adapters(listing ? *listing : none, gpu);
    if (selection.unknown.empty()) {
        return {};
    }
    const std::string which = selection.unknown.size() == 1 ? "the selector " : "the selectors ";
    return fail("no adapter matches " + which + joined(selection.unknown), what_exists(listing));
}

Result<std::vector<PlannedRound>> plan_pass(const Result<std::vector<ListedAdapter>>& listing, const GpuConfig& gpu,
    SetAside set_aside, PassClock::time_point now, PassMemory& memory)
{
    const std::vector<ListedAdapter> none;
    const AdapterSelection selection = select_adapters(listing ? *listing : none, gpu);
    if (!memory.started) {
        if (Status checked = check_selectors(listing, gpu); !checked) {
            return std::unexpected(std::move(checked.error()));
        }
    }
    for (const std::string& selector : selection.unmatched) {
        if (memory.warned_exclusions.insert(selector).second) {
            print_err(unmatched_exclusion_warning(selector));
        }
    }

    std::vector<PlannedRound> rounds;
    std::size_t resting = 0;
    for (const ListedAdapter& adapter : selection.adapters) {
        AdapterHealth& health = memory.health[adapter.selector];
        if (set_aside == SetAside::AfterBadPasses && health.set_aside_until) {
            if (now < *health.set_aside_until) {
                ++resting;
                continue;
            }
            health.set_aside_until.reset();
            if (memory.state != nullptr) {
                after_set_aside(*memory.state, adapter.selector, adapter.target.details.name, std::nullopt);
            }
        }
        rounds.push_back({.adapter = adapter, .no_gpu = std::nullopt});
    }
    // An adapter named on an earlier pass that has gone since is a failed round, not the end of `run`.
    for (const std::string& selector : selection.unknown) {
        rounds.push_back({.adapter = last_known(selector, memory), .no_gpu = Error{{"the adapter is no longer listed"}}});
    }
    if (listing) {
        memory.last_listing = *listing;
    }
    if (rounds.empty() && (resting > 0 || selection.excluded > 0)) {
        const char* why = resting > 0 ? "every selected adapter is set aside" : "every selected adapter is excluded";
        rounds.push_back({.adapter = std::nullopt, .no_gpu = Error{{why}}});
    }
    if (rounds.empty()) {
        rounds.push_back({.adapter = std::nullopt, .no_gpu = std::nullopt});
    }
    return rounds;
}

void note_adapter_pass(const ListedAdapter& adapter, const std::optional<Error>& gpu_error, SetAside set_aside,
    PassClock::time_point now, PassMemory& memory)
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
    if (memory.state != nullptr) {
        after_set_aside(*memory.state, adapter.selector, adapter.target.details.name,
            wall_time(memory.state->host.clock() + set_aside_period));
    }
    print_err("warning: " + adapter_label(adapter) + " is set aside for an hour: its GPU round failed in "
        + std::to_string(bad_passes_to_set_aside) + " passes in a row, the last time with: " + render_one_line(*gpu_error)
        + "\n");
}

std::string unmatched_exclusion_warning(std::string_view selector)
{
    return "warning: gpu.exclude names " + std::string(selector) + ", which matches no adapter; it is ignored\n";
}

GpuConfig gpu_choice(const GpuConfig& configured, const std::optional<AdapterChoice>& option)
{
    if (!option) {
        return configured;
    }
    GpuConfig chosen = configured;
    chosen.adapters = *option;
    chosen.exclude.clear();
    return chosen;
}

PassHost system_pass_host(Workers workers)
{
    // The loader is opened once for the command; each pass lists the adapters afresh, so one that comes or goes
    // between passes is seen.
    auto vulkan = std::make_shared<const Result<VulkanApi>>(load_vulkan(vulkan_loader_name));
    return {
        .webgpu = &webgpu_api(),
        .list_adapters = [vulkan]() -> Result<std::vector<ListedAdapter>> {
            if (!webgpu_api()) {
                return std::unexpected(webgpu_api().error());
            }
            return survey_listing(*webgpu_api(), *vulkan);
        },
        .now = [] { return PassClock::now(); },
        .workers = workers,
        .temperature = [sources = host_temperature_sources()](
                           const ListedAdapter& adapter) { return adapter_temperature(adapter, sources); },
        .zone = host_local_time,
    };
}

asio::awaitable<Status> run_pass(const AppConfig& config, RoundOptions options, GpuConfig gpu,
    const PassHost& host, SetAside set_aside, PassMemory& memory, std::stop_token stop)
{
    auto plan = plan_pass(host.list_adapters(), gpu, set_aside, host.now(), memory);
    if (!plan) {
        co_return std::unexpected(std::move(plan.error()));
    }
    memory.started = true;
    CpuFallback fallback = CpuFallback::Allowed;
    std::size_t too_hot = 0;
    for (std::size_t i = 0; i < plan->size(); ++i) {
        if (i > 0 && stop.stop_requested()) {
            break;
        }
        // A pause given during a round lets that round finish and starts no other.
        if (i > 0 && memory.state != nullptr) {
            const auto now = wall_time(memory.state->host.clock());
            if (const auto paused = pause_gate(read_pause(memory.state->dir, now), host.zone)) {
                print_out(paused->line);
                break;
            }
        }
        const PlannedRound& planned = (*plan)[i];
        // The sensors are read only under a limit: NVML starts a session of its own for each reading.
        if (gpu.max_temp_c != 0 && planned.adapter && !planned.no_gpu) {
            if (const auto hot = temperature_gate(*planned.adapter, host.temperature(*planned.adapter), gpu)) {
                print_out(hot->line);
                ++too_hot;
                continue;
            }
        }
        const std::string label = planned.adapter ? adapter_label(*planned.adapter) : std::string();
        if (plan->size() > 1) {
            print_out("round on " + label + "\n");
        }
        std::optional<Result<WebGpuApi>> unusable;
        if (planned.no_gpu) {
            unusable.emplace(std::unexpected(*planned.no_gpu));
        }
        RoundAdapter adapter{
            .target = planned.adapter && !planned.no_gpu ? std::optional(planned.adapter->target) : std::nullopt,
            .label = label,
            .fallback = fallback,
        };
        auto round = run_round(config, options, unusable ? *unusable : *host.webgpu, adapter, host.workers, memory.notice);
        auto outcome = co_await std::move(round);
        if (!outcome) {
            co_return std::unexpected(std::move(outcome.error()));
        }
        if (outcome->gpu_error && outcome->result) {
            fallback = CpuFallback::Spent;
        }
        if (memory.state != nullptr) {
            keep_record(*memory.state, planned, *outcome);
        }
        if (planned.adapter) {
            note_adapter_pass(*planned.adapter, outcome->gpu_error, set_aside, host.now(), memory);
        }
    }
    // A pass whose every adapter was too hot ran nothing, as a pass skipped for any other reason.
    if (too_hot == plan->size() && memory.state != nullptr) {
        after_skip(*memory.state, SkipReason::Temperature);
    }
    co_return Status{};
}

}  // namespace vindrel
