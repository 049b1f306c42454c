#include <sched.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <thread>

#include <stop_token>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/thread_pool.hpp>

#include "app/cli.hpp"
#include "app/dispatch.hpp"
#include "core/async.hpp"
#include "core/error.hpp"
#include "core/exit_status.hpp"
#include "core/output.hpp"

namespace {

// The first SIGINT or SIGTERM asks the command to stop: a round in progress still finishes, its
// submission included (the submission's own time limits bound it), and `run` starts no further pass.
// A second one ends the process at once with 128 + the signal's number, the status a shell reports for
// a process the signal ended; so does the first one for a command with nothing to finish (`doctor`).
struct SignalWatch {
    std::stop_source stop;
    std::atomic<vindrel::FirstSignal> first{vindrel::FirstSignal::FinishesTheRound};
};

asio::awaitable<vindrel::Status> parse_and_dispatch(int argc, char** argv, vindrel::Workers workers, SignalWatch& watch)
{
    vindrel::CliCommand command = vindrel::parse(argc, argv);
    watch.first = vindrel::first_signal(command);
    auto dispatched = vindrel::dispatch(std::move(command), workers, watch.stop.get_token());
    co_return co_await std::move(dispatched);
}

void watch_signals(asio::signal_set& signals, SignalWatch& watch)
{
    signals.async_wait([&signals, &watch](const std::error_code& error, int signal_number) {
        if (error) {
            return;
        }
        if (watch.stop.stop_requested() || watch.first == vindrel::FirstSignal::EndsTheProcess) {
            std::_Exit(128 + signal_number);
        }
        watch.stop.request_stop();
        watch_signals(signals, watch);
    });
}

// One worker per CPU this process may run on: a container's CPU set or `taskset` may allow fewer than the
// host has.
unsigned available_cpus()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&allowed)));
    }
    return std::max(1U, std::thread::hardware_concurrency());
}

}  // namespace

int main(int argc, char** argv)
{
    // A closed stdout or a dropped connection must surface as a write error, not kill the process.
    std::signal(SIGPIPE, SIG_IGN);

    // The signals are served on a thread of their own, so they are seen whatever the main thread and the
    // workers are busy with: on a one-CPU host the only worker may be waiting for a server's answer.
    std::optional<asio::thread_pool> workers;
    std::optional<asio::io_context> main_loop;
    std::optional<asio::io_context> signal_loop;
    std::optional<asio::signal_set> signals;
    SignalWatch watch;
    std::thread signal_thread;
    try {
        workers.emplace(available_cpus());
        main_loop.emplace(1);
        signal_loop.emplace(1);
        signals.emplace(*signal_loop, SIGINT, SIGTERM);
        watch_signals(*signals, watch);
        signal_thread = std::thread([&signal_loop] { signal_loop->run(); });
    } catch (const std::exception& e) {
        vindrel::print_diagnostic(
            vindrel::Severity::Error, "Failed building the Runtime: " + std::string(e.what()) + "\n");
        return vindrel::exit_runtime_failure;
    }

    std::optional<vindrel::Status> outcome;
    std::exception_ptr crash;
    auto command = vindrel::await_into(parse_and_dispatch(argc, argv, workers->get_executor(), watch), outcome);
    asio::co_spawn(*main_loop, std::move(command), [&](std::exception_ptr error) { crash = error; });
    main_loop->run();
    // Nothing of the command is left on the workers. Stopping the signal loop also drops the pending
    // signal wait, which a handler running right now may just have renewed.
    workers->stop();
    workers->join();
    signal_loop->stop();
    signal_thread.join();

    if (crash || !outcome) {
        vindrel::print_diagnostic(vindrel::Severity::Error, "internal error: the command ended unexpectedly\n");
        return vindrel::exit_runtime_failure;
    }
    if (!*outcome) {
        vindrel::print_diagnostic(vindrel::Severity::Error, "Error: " + vindrel::render_chain(outcome->error()) + "\n");
        return vindrel::exit_failed_command;
    }
    return vindrel::exit_success;
}
