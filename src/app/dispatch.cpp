#include "app/dispatch.hpp"

#include "config/state_dir.hpp"
#include "gpu/vulkan/devices.hpp"
#include "gpu/webgpu/api.hpp"
#include "commands/adapters.hpp"
#include "commands/doctor.hpp"
#include "commands/init.hpp"
#include "pass/pass.hpp"
#include "run/pause.hpp"
#include "run/run_loop.hpp"
#include "commands/status.hpp"
#include "system/local_time.hpp"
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
    if (const auto* pause = std::get_if<PauseCommand>(&command)) {
        co_return run_pause(state_dir_path(pause->state_dir), pause->duration,
            wall_time(std::chrono::system_clock::now()), host_local_time);
    }
    if (const auto* resume = std::get_if<ResumeCommand>(&command)) {
        co_return run_resume(state_dir_path(resume->state_dir));
    }
    if (const auto* status = std::get_if<StatusCommand>(&command)) {
        co_return run_status(state_dir_path(status->state_dir),
            status->json ? StatusFormat::Json : StatusFormat::Summary, wall_time(std::chrono::system_clock::now()));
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
    const auto& run = std::get<RunCommand>(command);
    auto state = open_run_state(state_dir_path(run.state_dir), *config, system_run_host());
    if (!state) {
        co_return error_of(state);
    }
    auto loop = run_loop(*config, run, host, **state, system_gate_probes(), stop);
    co_return co_await std::move(loop);
}

}  // namespace vindrel
