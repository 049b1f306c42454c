#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "gpu/backtest.hpp"

namespace vindrel {

/// Instruction sets the vectorised CPU engine has code for, narrowest first.
enum class SimdLevel { sse2, avx2, avx512 };

/// A run of consecutive configuration ids: first, first + 1, …, first + count − 1.
struct ConfigRange {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

/// The instruction set's name as benchmarks and tests label it: "sse2", "avx2" or "avx512".
[[nodiscard]] std::string_view simd_level_name(SimdLevel level);

/// Configurations one vector of the level evaluates at once: 4, 8 or 16.
[[nodiscard]] std::uint32_t simd_lanes(SimdLevel level);

/// Whether this CPU (and its operating system) can run the level's code.
[[nodiscard]] bool simd_level_supported(SimdLevel level);

/// The widest level this CPU can run; SSE2 at least, as on every x86-64.
[[nodiscard]] SimdLevel best_simd_level();

/// Writes the record of every id in `ids` to `records` (four floats per id, ids.first's first), each equal
/// bit for bit to evaluate_config's, evaluating one vector of configurations at a time with the level's
/// instructions (the widest the CPU has when it lacks the level). Reads closes[0 .. n_bars − 1] and
/// prefix[0 .. n_bars], like evaluate_config; `records` holds at least 4 × ids.count floats.
void evaluate_configs(std::span<const float> closes, std::span<const float> prefix, const Params& params,
    ConfigRange ids, std::span<float> records, SimdLevel level);

}  // namespace vindrel
