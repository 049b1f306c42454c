#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <thread>

#include <stop_token>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/thread_pool.hpp>

#include "core/error.hpp"
#include "core/exit_status.hpp"
#include "main/cli.hpp"
#include "main/dispatch.hpp"

namespace {

asio::awaitable<vindrel::Status> parse_and_dispatch(int argc, char** argv, vindrel::Workers workers, std::stop_token stop)
{
    auto dispatched = vindrel::dispatch(vindrel::parse(argc, argv), workers, stop);
    co_return co_await std::move(dispatched);
}

// The first SIGINT or SIGTERM asks the command to stop: a round in progress still finishes, its
// submission included (the submission's own time limits bound it), and `run` starts no further pass.
// A second one ends the process at once with 128 + the signal's number, the status a shell reports for
// a process the signal ended. The signals are served on a worker thread, so they are seen even while
// the main thread is busy with a round.
void watch_signals(asio::signal_set& signals, std::stop_source& stop)
{
    signals.async_wait([&signals, &stop](const std::error_code& error, int signal_number) {
        if (error) {
            return;
        }
        if (stop.stop_requested()) {
            std::_Exit(128 + signal_number);
        }
        stop.request_stop();
        watch_signals(signals, stop);
    });
}

}  // namespace

int main(int argc, char** argv)
{
    // A closed stdout or a dropped connection must surface as a write error, not kill the process.
    std::signal(SIGPIPE, SIG_IGN);

    std::optional<asio::thread_pool> workers;
    std::optional<asio::io_context> main_loop;
    try {
        workers.emplace(std::max(1U, std::thread::hardware_concurrency()));
        main_loop.emplace(1);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
        return vindrel::exit_runtime_failure;
    }

    std::stop_source stop;
    asio::signal_set signals(workers->get_executor(), SIGINT, SIGTERM);
    watch_signals(signals, stop);

    std::optional<vindrel::Status> outcome;
    std::exception_ptr crash;
    asio::co_spawn(*main_loop, parse_and_dispatch(argc, argv, workers->get_executor(), stop.get_token()),
        [&](std::exception_ptr error, vindrel::Status status) {
            crash = error;
            outcome = std::move(status);
        });
    main_loop->run();
    // Nothing of the command is left on the workers; stopping them also drops the pending signal wait,
    // which a handler running right now may just have renewed.
    workers->stop();
    workers->join();

    if (crash || !outcome) {
        std::fputs("internal error: the command ended unexpectedly\n", stderr);
        return vindrel::exit_runtime_failure;
    }
    if (!*outcome) {
        std::fprintf(stderr, "Error: %s\n", vindrel::render_chain(outcome->error()).c_str());
        return vindrel::exit_failed_command;
    }
    return vindrel::exit_success;
}
