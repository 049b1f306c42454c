/*
 * Turns a parsed command into the call that carries it out, filling in what that call needs from
 * this host: paths, the clock, the GPU helper or the pass seams. The bench, run and adapters
 * commands load the configuration first and end with its error before any GPU work starts; the
 * others leave configuration loading to the code they call, or do without it. Since the work is
 * awaited lazily, commands are taken by value and hosts are kept in a coroutine frame until the
 * inner awaitable has finished.
 */
#include "app/dispatch.hpp"

#include <chrono>
#include <utility>

#include "config/state_dir.hpp"
#include "gpu/helper/process.hpp"
#include "gpu/helper/requests.hpp"
#include "system/local_time.hpp"

namespace vindrel {
namespace {

// One overload per command of the command line, each given this host's own seams; `dispatch` visits the parsed
// command, so a command without its overload here does not compile.

asio::awaitable<Status> carry_out(InitCommand command, Workers /*workers*/, std::stop_token /*stop*/)
{
    co_return write_default_config(command, config_path());
}

// A command that runs passes, `pass_command`, with the configuration loaded and this host's pass seams.
template <typename Command>
asio::awaitable<Status> carry_out_passes(Command command, Workers workers, std::stop_token stop,
    asio::awaitable<Status> (*pass_command)(const AppConfig&, Command, const PassHost&, std::stop_token))
{
    const auto config = load_or_default();
    if (!config) {
        co_return status_of(config);
    }
    // `stop` is still needed here, so it is moved only on the next line. `config` and `host` are
    // passed on by reference and live in this frame.
    const PassHost host = system_pass_host(workers, stop);
    auto passes = pass_command(*config, std::move(command), host, std::move(stop));
    // Awaiting here, rather than handing the awaitable back, keeps `config` and `host` alive until
    // the pass command ends.
    co_return co_await std::move(passes);
}

asio::awaitable<Status> carry_out(BenchCommand command, Workers workers, std::stop_token stop)
{
    // This is a plain function, not a coroutine: it can return the inner awaitable because
    // `carry_out_passes` takes its arguments by value into its own frame.
    return carry_out_passes(std::move(command), workers, std::move(stop), bench_command);
}

asio::awaitable<Status> carry_out(RunCommand command, Workers workers, std::stop_token stop)
{
    return carry_out_passes(std::move(command), workers, std::move(stop), run_command);
}

asio::awaitable<Status> carry_out(DoctorCommand /*command*/, Workers workers, std::stop_token /*stop*/)
{
    const DoctorHost host = system_doctor_host();
    auto doctor = run_doctor(host, workers);
    co_return co_await std::move(doctor);
}

asio::awaitable<Status> carry_out(AdaptersCommand command, Workers /*workers*/, std::stop_token stop)
{
    const auto config = load_or_default();
    if (!config) {
        co_return status_of(config);
    }
    auto survey = survey_in_helper(installed_gpu_helper(), survey_timeout, stop);
    // A failed survey is not returned here: it is wrapped with context and handed on, and
    // `run_adapters` returns it as the command's error.
    Result<std::vector<ListedAdapter>> listing = survey
        ? Result<std::vector<ListedAdapter>>(listing_of(*survey))
        : fail("could not list the GPU adapters", std::move(survey.error()));
    co_return run_adapters(std::move(listing), config->gpu, command.json ? ListingFormat::Json : ListingFormat::Table);
}

asio::awaitable<Status> carry_out(StatusCommand command, Workers /*workers*/, std::stop_token /*stop*/)
{
    co_return run_status(state_dir_path(command.state_dir), command.json ? StatusFormat::Json : StatusFormat::Summary,
        wall_time(std::chrono::system_clock::now()));
}

asio::awaitable<Status> carry_out(PauseCommand command, Workers /*workers*/, std::stop_token /*stop*/)
{
    co_return run_pause(state_dir_path(command.state_dir), command.duration,
        wall_time(std::chrono::system_clock::now()), host_local_time);
}

asio::awaitable<Status> carry_out(ResumeCommand command, Workers /*workers*/, std::stop_token /*stop*/)
{
    co_return run_resume(state_dir_path(command.state_dir));
}

}  // namespace

FirstSignal first_signal(const CliCommand& command)
{
    return std::holds_alternative<DoctorCommand>(command) ? FirstSignal::EndsTheProcess : FirstSignal::FinishesTheRound;
}

asio::awaitable<Status> dispatch(CliCommand command, Workers workers, std::stop_token stop)
{
    // The lambda captures by reference but is finished once `std::visit` returns; the chosen
    // command and `stop` have by then been moved into the by-value parameters of the overload.
    auto carried_out
        = std::visit([&](auto& chosen) { return carry_out(std::move(chosen), workers, std::move(stop)); }, command);
    co_return co_await std::move(carried_out);
}

}  // namespace vindrel
