#include "commands/doctor.hpp"

#include <cstdint>
#include <vector>

#include "core/output.hpp"
#include "core/text.hpp"
#include "gpu/temperature.hpp"
#include "gpu/vulkan/devices.hpp"
#include "gpu/webgpu/adapter_list.hpp"
#include "pass/round.hpp"
#include "pass/selection.hpp"

namespace vindrel {

DoctorHost system_doctor_host()
{
    return {
        .webgpu = &webgpu_api(),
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
    std::size_t failures = 0;
    const auto show = [&failures](const CheckLine& line) {
        failures += line.verdict == Verdict::Fail ? 1 : 0;
        print_out(check_text(line));
    };

    const ConfigCheck config = check_config(config_path(host.home));
    show(config.line);
    // The usage is measured before the GPU checks, which would otherwise count as the host's load.
    const float max_cpu_pct = config.config ? config.config->compute.max_cpu_pct : ComputeConfig{}.max_cpu_pct;
    show(check_system(capture_cpu_snapshot(), host.measure_usage(), max_cpu_pct));

    show(check_webgpu(*host.webgpu));
    show(check_vulkan_loader(host.vulkan_loader));
    show(check_render_nodes(host.dri));
    if (*host.webgpu) {
        const WebGpuApi& api = **host.webgpu;
        SurveyedAdapters surveyed = survey_host_adapters(api, load_vulkan(host.vulkan_loader));
        const Result<AdapterSurvey>& survey = surveyed.survey;
        std::vector<ListedAdapter>& listing = surveyed.listing;
        const AdapterSelection selection = select_adapters(listing, config.config ? config.config->gpu : GpuConfig{});
        mark_selected(listing, selection);
        for (const CheckLine& line : check_adapters(survey, listing, host.temperature)) {
            show(line);
        }
        for (const CheckLine& line : check_selection(selection)) {
            show(line);
        }
        if (survey && survey->picked && survey->picked->type == WGPUAdapterType_CPU) {
            show(*check_software_rasterizer(*survey->picked, measure_engines(api)));
        }
        const std::uint32_t n_configs = workload_configs(ComputeConfig{}.workload);
        if (selection.adapters.size() > 1) {
            for (const ListedAdapter& adapter : selection.adapters) {
                show(check_gpu_records(api, n_configs, adapter.target, adapter_label(adapter)));
            }
        } else if (!selection.adapters.empty()) {
            show(check_gpu_records(api, n_configs, selection.adapters.front().target));
        } else if (survey && survey->picked && selection.excluded == 0) {
            show(check_gpu_records(api, n_configs));
        } else {
            show({Verdict::Warn, "gpu-records", "not checked: no adapter"});
        }
    }

    if (!config.config) {
        show({Verdict::Warn, "endpoint", "not checked: the configuration does not load"});
    } else {
        const HttpTransport& transport = host.transport;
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
