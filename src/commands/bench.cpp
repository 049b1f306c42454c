/*
 * Runs a single pass with the command's overrides and reports only whether it succeeded, dropping
 * the value the pass returns.
 */
#include "commands/bench.hpp"

#include <utility>

#include "pass/selection.hpp"

namespace vindrel {

asio::awaitable<Status> bench_command(
    const AppConfig& config, BenchCommand command, const PassHost& host, std::stop_token stop)
{
    // Starts afresh for this command and stays in the coroutine's frame until the awaited pass has
    // ended.
    PassMemory memory;
    auto pass = run_pass(config,
        RoundOptions{
            .workload = std::move(command.workload),
            .configs = command.configs,
            .submission = command.no_submit ? Submission::Suppressed : Submission::Allowed,
        },
        gpu_choice(config.gpu, command.adapter), host, SetAside::Never, memory, PassObserver{}, std::move(stop));
    const auto done = co_await std::move(pass);
    co_return status_of(done);
}

}  // namespace vindrel
