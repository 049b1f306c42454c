/*
 * Turns one parsed command into its work and hands back that work's status. Init and doctor are
 * settled before the configuration is loaded, so a configuration that fails to load does not stop
 * them; the adapter listing, the single pass and the loop need it. The configuration and the pass
 * host stay in this coroutine's frame while the awaited pass or loop runs.
 */
#include "main/dispatch.hpp"

#include "gpu/vulkan/devices.hpp"
#include "gpu/webgpu/api.hpp"
#include "main/adapters.hpp"
#include "main/doctor.hpp"
#include "main/init.hpp"
#include "main/pass.hpp"
#include "main/run_loop.hpp"
#include "system/system.hpp"

namespace vindrel {

FirstSignal first_signal(const CliCommand& command)
{
    return std::holds_alternative<DoctorCommand>(command) ? FirstSignal::EndsTheProcess : FirstSignal::FinishesTheRound;
}

asio::awaitable<Status> dispatch(CliCommand command, Workers workers, std::stop_token stop)
{
    if (const auto* init = std::get_if<InitCommand>(&command)) {
        co_return write_default_config(*init, config_path());
    }
    if (std::holds_alternative<DoctorCommand>(command)) {
        const DoctorHost host = system_doctor_host();
        auto doctor = run_doctor(host, workers);
        co_return co_await std::move(doctor);
    }
    auto config = load_or_default();
    if (!config) {
        co_return error_of(config);
    }
    if (const auto* adapters = std::get_if<AdaptersCommand>(&command)) {
        co_return run_adapters(webgpu_api(), load_vulkan(vulkan_loader_name), config->gpu,
            adapters->json ? ListingFormat::Json : ListingFormat::Table);
    }
    const PassHost host = system_pass_host(workers);
    if (const auto* bench = std::get_if<BenchCommand>(&command)) {
        // A single pass has no earlier failures to weigh, so it starts from empty memory and sets
        // no adapter aside.
        PassMemory memory;
        auto pass = run_pass(*config,
            RoundOptions{
                .workload = bench->workload,
                .configs = bench->configs,
                .submission = bench->no_submit ? Submission::Suppressed : Submission::Allowed,
            },
            gpu_choice(config->gpu, bench->adapter), host, SetAside::Never, memory, stop);
        co_return co_await std::move(pass);
    }
    // The four other commands have returned by now; std::get would throw for anything but a run
    // command.
    auto loop = run_loop(*config, std::get<RunCommand>(command), host, measure_cpu_usage, stop);
    co_return co_await std::move(loop);
}

}  // namespace vindrel
