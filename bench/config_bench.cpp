// Reading the configuration's selector lists, whose length only the file's size limit bounds.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "config/adapter_choice.hpp"

namespace {

// `state.range(0)` distinct selectors, then each again: the work grows with the list, not with its square.
void BM_CanonicalSelectors(benchmark::State& state)
{
    const auto distinct = static_cast<std::size_t>(state.range(0));
    std::vector<std::string> texts;
    for (std::size_t copy = 0; copy < 2; ++copy) {
        for (std::size_t i = 1; i <= distinct; ++i) {
            texts.push_back(std::to_string(i));
        }
    }
    for (auto _ : state) {
        const auto selectors = vindrel::canonical_selectors(texts);
        benchmark::DoNotOptimize(selectors->data());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CanonicalSelectors)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

}  // namespace
