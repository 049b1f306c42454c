#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>

#include "gpu/backtest.hpp"
#include "gpu/cpu/engine.hpp"
#include "gpu/cpu/simd.hpp"
#include "gpu/series.hpp"
#include "gpu/synthetic_series.hpp"

namespace {

// Every allocation of the benchmark binary counts here, so a benchmark can show that its timed call made none.
std::atomic<std::size_t> allocations{0};

}  // namespace

// The replacements stay out of line: inlined into a caller, malloc and free would look mismatched with the
// operator new and delete there.
[[gnu::noinline]] void* operator new(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

[[gnu::noinline]] void operator delete(void* p) noexcept
{
    std::free(p);
}

[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

constexpr std::uint32_t grid = vindrel::max_cpu_grid;

struct Prepared {
    vindrel::Series series;
    vindrel::Params params;
};

Prepared prepare_synthetic()
{
    auto series = vindrel::extract_closes(vindrel::generate_flat_ohlcv());
    const auto bars = static_cast<std::uint32_t>(series->closes.size());
    return {std::move(*series), {bars, grid, vindrel::capital_initial, vindrel::fee}};
}

// Runs `evaluate_grid` once per iteration and reports the throughput and the allocations made inside it.
template <typename Evaluate>
void run_grid(benchmark::State& state, Evaluate evaluate_grid)
{
    std::size_t made = 0;
    for (auto _ : state) {
        const std::size_t before = allocations.load(std::memory_order_relaxed);
        evaluate_grid();
        made += allocations.load(std::memory_order_relaxed) - before;
        benchmark::ClobberMemory();
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["configs_per_sec"] = benchmark::Counter(grid * iterations, benchmark::Counter::kIsRate);
    state.counters["allocs_per_grid"] = static_cast<double>(made) / iterations;
}

void BM_GenerateAndExtract(benchmark::State& state)
{
    for (auto _ : state) {
        const auto rows = vindrel::generate_flat_ohlcv();
        auto series = vindrel::extract_closes(rows);
        benchmark::DoNotOptimize(series);
    }
}
BENCHMARK(BM_GenerateAndExtract);

// The reference: evaluate_config for one id after another, as the kernel's scalar mirror.
void scalar_grid(const Prepared& p, std::vector<float>& records)
{
    for (std::uint32_t id = 0; id < grid; ++id) {
        const vindrel::Record record = vindrel::evaluate_config(p.series.closes, p.series.prefix, p.params, id);
        std::copy(record.begin(), record.end(), records.begin() + std::ptrdiff_t{4} * id);
    }
}

void BM_ScalarGrid(benchmark::State& state)
{
    const Prepared p = prepare_synthetic();
    std::vector<float> records(std::size_t{4} * grid);
    run_grid(state, [&] { scalar_grid(p, records); });
}
BENCHMARK(BM_ScalarGrid)->Unit(benchmark::kMillisecond);

// The vectorised engine at each instruction set this CPU runs, over the same grid.
void BM_SimdGrid(benchmark::State& state)
{
    const auto level = static_cast<vindrel::SimdLevel>(state.range(0));
    if (!vindrel::simd_level_supported(level)) {
        state.SkipWithError(("this CPU lacks " + std::string(vindrel::simd_level_name(level))).c_str());
        return;
    }
    state.SetLabel(std::string(vindrel::simd_level_name(level)) + ", "
        + std::to_string(vindrel::simd_lanes(level)) + " lanes");
    const Prepared p = prepare_synthetic();
    std::vector<float> records(std::size_t{4} * grid);
    run_grid(state,
        [&] { vindrel::evaluate_configs(p.series.closes, p.series.prefix, p.params, {0, grid}, records, level); });
}
BENCHMARK(BM_SimdGrid)
    ->Arg(static_cast<int>(vindrel::SimdLevel::sse2))
    ->Arg(static_cast<int>(vindrel::SimdLevel::avx2))
    ->Arg(static_cast<int>(vindrel::SimdLevel::avx512))
    ->Unit(benchmark::kMillisecond);

// The vectorised engine against the scalar reference, timed in turns within one run, so that the machine's
// drift, which moves separate benchmarks' figures by tens of percent on a shared host, falls on both alike. The
// counter `speedup` is the median of the turns' ratios; the time is that of both grids together.
void BM_SimdSpeedup(benchmark::State& state)
{
    using clock = std::chrono::steady_clock;
    const auto level = static_cast<vindrel::SimdLevel>(state.range(0));
    if (!vindrel::simd_level_supported(level)) {
        state.SkipWithError(("this CPU lacks " + std::string(vindrel::simd_level_name(level))).c_str());
        return;
    }
    state.SetLabel(std::string(vindrel::simd_level_name(level)) + " against the scalar reference");
    const Prepared p = prepare_synthetic();
    std::vector<float> records(std::size_t{4} * grid);
    std::vector<double> ratios;
    for (auto _ : state) {
        const auto start = clock::now();
        scalar_grid(p, records);
        benchmark::ClobberMemory();
        const auto middle = clock::now();
        vindrel::evaluate_configs(p.series.closes, p.series.prefix, p.params, {0, grid}, records, level);
        benchmark::ClobberMemory();
        const std::chrono::duration<double> scalar = middle - start;
        const std::chrono::duration<double> simd = clock::now() - middle;
        ratios.push_back(scalar / simd);
    }
    std::ranges::nth_element(ratios, ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2));
    state.counters["speedup"] = ratios[ratios.size() / 2];
}
BENCHMARK(BM_SimdSpeedup)
    ->Arg(static_cast<int>(vindrel::SimdLevel::sse2))
    ->Arg(static_cast<int>(vindrel::SimdLevel::avx2))
    ->Arg(static_cast<int>(vindrel::SimdLevel::avx512))
    ->Unit(benchmark::kMillisecond);

// The whole fallback run as a round makes it, preparation and summary included.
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
