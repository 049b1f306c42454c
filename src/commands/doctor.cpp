/*
 * Runs the diagnostic checks one after another, printing each result as soon as it is known:
 * configuration, system load, GPU, then endpoint. A failed check does not end the run; it is
 * counted, and the count decides the final status. Later checks adapt to earlier results: defaults
 * stand in for a configuration that does not load, and the adapter checks need a successful
 * survey.
 */
#include "commands/doctor.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "core/output.hpp"
#include "core/text.hpp"
#include "gpu/helper/process.hpp"
#include "gpu/helper/requests.hpp"
#include "gpu/temperature.hpp"
#include "gpu/vulkan/devices.hpp"
#include "gpu/webgpu/adapter_list.hpp"
#include "pass/round.hpp"
#include "pass/selection.hpp"

namespace vindrel {

DoctorHost system_doctor_host()
{
    // Doctor ends at the first stop signal, and its helpers with it, so they need no stop request of their own.
    const std::filesystem::path helper = installed_gpu_helper();
    // The callbacks own copies of the helper path and of the temperature sources, because they are
    // called after this function has returned.
    return {
        .survey = [helper](std::chrono::seconds timeout) { return survey_in_helper(helper, timeout, {}); },
        .gpu = [helper](std::chrono::seconds timeout) { return helper_engine(helper, timeout, {}); },
        .vulkan_loader = vulkan_loader_name,
        .dri = "/dev/dri",
        .home = system_home_lookup(),
        .transport = HttpTransport{},
        .measure_usage = measure_cpu_usage,
        .temperature = [sources = host_temperature_sources()](
                           const ListedAdapter& adapter) { return adapter_temperature(adapter, sources); },
    };
}

asio::awaitable<Status> run_doctor(const DoctorHost& host, Workers workers)
{
    // Taken from the built-in default workload, whatever the loaded configuration says.
    const std::uint32_t n_configs_checked = workload_configs(ComputeConfig{}.workload);
    std::size_t failures = 0;
    // Only a Fail verdict adds to the count, so warnings leave the command successful.
    const auto show = [&failures](const CheckLine& line) {
        failures += line.verdict == Verdict::Fail ? 1 : 0;
        print_out(check_text(line));
    };

    const ConfigCheck config = check_config(config_path(host.home));
    show(config.line);
    // The usage is measured before the GPU checks, which would otherwise count as the host's load.
    const float max_cpu_pct = config.config ? config.config->compute.max_cpu_pct : ComputeConfig{}.max_cpu_pct;
    show(check_system(capture_cpu_snapshot(), host.measure_usage(), max_cpu_pct));

    // The checks through the GPU helper share one time budget; each gets what is left of it, at most its own limit.
    const auto budget_end = std::chrono::steady_clock::now() + doctor_gpu_budget;
    // Rounds down to whole seconds: 7.9 s left gives 7 unless the per-check limit is lower, and a
    // budget overrun by half a second floors to -1 and is clamped to 0.
    const auto time_left = [&budget_end] {
        const auto left = std::chrono::floor<std::chrono::seconds>(budget_end - std::chrono::steady_clock::now());
        return std::clamp(left, std::chrono::seconds(0), doctor_gpu_check_timeout);
    };
    const Result<SurveyAnswer> answer = host.survey(time_left());
    show(check_webgpu(answer));
    show(check_vulkan_loader(host.vulkan_loader));
    show(check_render_nodes(host.dri));
    // Without an answer there is nothing to select from, so the adapter and record checks are left
    // out; the survey's error has already gone to `check_webgpu`.
    if (answer) {
        const Result<AdapterSurvey> survey = AdapterSurvey{.listed = answer->listed, .picked = answer->picked};
        std::vector<ListedAdapter> listing = listing_of(*answer);
        const AdapterSelection selection = select_adapters(listing, config.config ? config.config->gpu : GpuConfig{});
        // Marks the listing before `check_adapters` receives it.
        mark_selected(listing, selection);
        for (const CheckLine& line : check_adapters(survey, listing, host.temperature)) {
            show(line);
        }
        for (const CheckLine& line : check_selection(selection)) {
            show(line);
        }
        // A check left without time says so instead of starting a helper that would be stopped at once.
        const auto records = [&](const std::optional<AdapterTarget>& target, const std::string& label) {
            // Worked out anew for each adapter, so time spent on one shortens what the next gets.
            // With 0.9 s left this is 0, and the check is reported as failed.
            const auto timeout = time_left();
            if (timeout < std::chrono::seconds(1)) {
                return CheckLine{Verdict::Fail, "gpu-records",
                    (label.empty() ? "" : label + ": ") + "not checked: the GPU checks ran out of time"};
            }
            return check_gpu_records(host.gpu(timeout), n_configs_checked, target, label);
        };
        // The result is dereferenced without a test of its own, which relies on this condition
        // having established a CPU adapter. The measurement draws on the same time budget as the
        // record checks after it.
        if (survey->picked && survey->picked->type == WGPUAdapterType_CPU) {
            show(*check_software_rasterizer(*survey->picked, measure_engines(host.gpu(time_left()))));
        }
        // Labels are given only when several adapters are checked, to tell their lines apart.
        if (selection.adapters.size() > 1) {
            for (const ListedAdapter& adapter : selection.adapters) {
                show(records(adapter.target, adapter_label(adapter)));
            }
        } else if (!selection.adapters.empty()) {
            show(records(selection.adapters.front().target, {}));
        } else if (survey->picked && selection.excluded == 0) {
            // Nothing was selected, yet the survey picked an adapter: it is checked without naming
            // a target. If even one adapter was excluded, this is skipped and the warning below is
            // shown instead.
            show(records(std::nullopt, {}));
        } else {
            show({Verdict::Warn, "gpu-records", "not checked: no adapter"});
        }
    }

    if (!config.config) {
        show({Verdict::Warn, "endpoint", "not checked: the configuration does not load"});
    } else {
        const HttpTransport& transport = host.transport;
        // The check blocks, so it runs through `workers`. Its lambda refers to `config` and
        // `transport`, which must stay alive until the await below completes.
        auto exchange = run_blocking(workers, [&] { return check_endpoint(*config.config, transport); });
        const CheckLine endpoint = co_await std::move(exchange);
        show(endpoint);
    }

    if (failures > 0) {
        co_return fail(counted(failures, "check", "checks") + " failed");
    }
    co_return Status{};
}

}  // namespace vindrel
