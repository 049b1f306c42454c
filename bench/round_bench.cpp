// What every round pays around the engines, and a whole round without submission.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <benchmark/benchmark.h>

#include "core/async.hpp"
#include "gpu/cpu/engine.hpp"
#include "gpu/synthetic_series.hpp"
#include "pass/pass.hpp"
#include "pass/report.hpp"
#include "system/system.hpp"

namespace {

// Generation, host snapshot and report text: the round's own work outside the engines and the GPU attempt.
void BM_RoundOverhead(benchmark::State& state)
{
    const auto result = vindrel::run_cpu_bench(vindrel::generate_flat_ohlcv(), 64, "benchmark");
    for (auto _ : state) {
        const auto rows = vindrel::generate_flat_ohlcv();
        const auto snapshot = vindrel::capture_cpu_snapshot();
        const auto report = vindrel::report_text(*result, snapshot);
        benchmark::DoNotOptimize(rows.data());
        benchmark::DoNotOptimize(report.data());
    }
}
BENCHMARK(BM_RoundOverhead)->Unit(benchmark::kMicrosecond);

// Sends standard output to /dev/null while it lives, so the rounds' reports stay out of the results.
class QuietStdout {
public:
    QuietStdout() : saved_(::dup(STDOUT_FILENO))
    {
        std::fflush(stdout);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved_;
};

// `vindrel bench --no-submit` in process: adapter listing, series, snapshot, GPU run (or the CPU fallback) and
// report.
void BM_BenchRoundNoSubmit(benchmark::State& state)
{
    asio::thread_pool workers(1);
    const vindrel::AppConfig config;
    const QuietStdout quiet;
    const vindrel::PassHost host = vindrel::system_pass_host(workers.get_executor(), std::stop_token{});
    for (auto _ : state) {
        asio::io_context loop;
        std::optional<vindrel::Result<vindrel::PassOutcome>> outcome;
        vindrel::PassMemory memory;
        asio::co_spawn(loop,
            vindrel::await_into(
                vindrel::run_pass(config, vindrel::RoundOptions{.submission = vindrel::Submission::Suppressed},
                    config.gpu, host, vindrel::SetAside::Never, memory, vindrel::PassObserver{}, {}),
                outcome),
            asio::detached);
        loop.run();
        if (!outcome || !*outcome) {
            state.SkipWithError("the round failed");
            return;
        }
    }
}
BENCHMARK(BM_BenchRoundNoSubmit)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
