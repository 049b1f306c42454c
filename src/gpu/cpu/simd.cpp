/*
 * Routes a run of configuration ids to the grid engine built for one instruction set.
 * evaluate_configs answers series too short to trade by itself; otherwise it packs its arguments
 * into a GridJob for one of three entry points. The support checks run first, so a level the CPU
 * lacks never reaches its code.
 */
#include "gpu/cpu/simd.hpp"

#include <algorithm>

#include "gpu/cpu/grid/job.hpp"

namespace vindrel {

std::string_view simd_level_name(SimdLevel level)
{
    switch (level) {
    case SimdLevel::sse2:
        return "sse2";
    case SimdLevel::avx2:
        return "avx2";
    case SimdLevel::avx512:
        return "avx512";
    }
    return "sse2";
}

std::uint32_t simd_lanes(SimdLevel level)
{
    switch (level) {
    case SimdLevel::sse2:
        return 4;
    case SimdLevel::avx2:
        return 8;
    case SimdLevel::avx512:
        return 16;
    }
    return 4;
}

bool simd_level_supported(SimdLevel level)
{
    // The checks include the operating system's saving of the wider registers, not just the CPU's flags.
    switch (level) {
    case SimdLevel::sse2:
        return true;
    case SimdLevel::avx2:
        // Both flags are needed: simd_avx2.cpp is compiled with -mavx2 -mfma and uses fused
        // multiply-adds.
        return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
    case SimdLevel::avx512:
        return __builtin_cpu_supports("avx512f") != 0;
    }
    return false;
}

SimdLevel best_simd_level()
{
    // Widest first, so the first hit is the answer; SSE2 needs no check.
    for (const SimdLevel level : {SimdLevel::avx512, SimdLevel::avx2}) {
        if (simd_level_supported(level)) {
            return level;
        }
    }
    return SimdLevel::sse2;
}

void evaluate_configs(std::span<const float> closes, std::span<const float> prefix, const Params& params,
    ConfigRange ids, std::span<float> records, SimdLevel level)
{
    // The engine opens its windows from prefix sums beyond the slow period, so shorter series must
    // return here.
    if (params.n_bars < min_traded_bars) {
        const Record neutral{0.0F, 0.0F, 0.0F, params.capital_initial};
        for (std::size_t k = 0; k < ids.count; ++k) {
            // Records are packed from ids.first: k = 2 fills records[8] to records[11].
            std::copy(neutral.begin(), neutral.end(), records.begin() + static_cast<std::ptrdiff_t>(4 * k));
        }
        return;
    }
    const simd::GridJob job{
        .closes = closes.data(),
        .prefix = prefix.data(),
        .n_bars = params.n_bars,
        .capital_initial = params.capital_initial,
        .keep_after_fee = 1.0F - params.fee,
        .first_id = ids.first,
        .count = ids.count,
        .records = records.data(),
    };
    // An unsupported level changes only the speed, since every level gives the same records.
    switch (simd_level_supported(level) ? level : best_simd_level()) {
    case SimdLevel::sse2:
        simd::evaluate_grid_sse2(job);
        break;
    case SimdLevel::avx2:
        simd::evaluate_grid_avx2(job);
        break;
    case SimdLevel::avx512:
        simd::evaluate_grid_avx512(job);
        break;
    }
}

}  // namespace vindrel
