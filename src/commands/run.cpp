/*
 * Runs the loop between opening and closing the run state; if the state cannot be opened, that
 * error is returned and the loop never starts.
 */
#include "commands/run.hpp"

#include <utility>

#include "config/state_dir.hpp"
#include "pass/selection.hpp"
#include "run/run_loop.hpp"
#include "run/run_state.hpp"

namespace vindrel {

// `config` and `host` are references held across the `co_await`, so the caller must keep both
// alive until the coroutine has finished.
asio::awaitable<Status> run_command(
    const AppConfig& config, RunCommand command, const PassHost& host, std::stop_token stop)
{
    auto state = open_run_state(state_dir_path(command.state_dir), config, system_run_host());
    if (!state) {
        co_return error_of(state);
    }
    RunOptions options{
        .once = command.once, .gpu = gpu_choice(config.gpu, command.adapter), .adapter = command.adapter, .reload = [] {
            return load_or_default();
        }};
    auto loop = run_loop(config, std::move(options), host, **state, system_gate_probes(), std::move(stop));
    Status ended = co_await std::move(loop);
    close_run_state(**state);
    co_return ended;
}

}  // namespace vindrel
