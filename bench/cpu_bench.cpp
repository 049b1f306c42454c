#include <benchmark/benchmark.h>

#include "gpu/cpu_engine.hpp"
#include "gpu/series.hpp"
#include "main/ohlcv.hpp"

namespace {

void BM_GenerateAndExtract(benchmark::State& state)
{
    for (auto _ : state) {
        const auto rows = vindrel::generate_flat_ohlcv();
        auto series = vindrel::extract_closes(rows);
        benchmark::DoNotOptimize(series);
    }
}
BENCHMARK(BM_GenerateAndExtract);

void BM_CpuBench(benchmark::State& state)
{
    const auto rows = vindrel::generate_flat_ohlcv();
    const auto configs = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        auto result = vindrel::run_cpu_bench(rows, configs, "benchmark");
        benchmark::DoNotOptimize(result);
    }
    state.counters["configs_per_sec"] = benchmark::Counter(
        static_cast<double>(configs) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CpuBench)->Arg(8192)->Unit(benchmark::kMillisecond);

}  // namespace
