#include "gpu/verify.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.hpp"
#include "gpu/cpu/simd.hpp"

namespace vindrel {
namespace {

constexpr std::array<std::string_view, 4> record_fields{"total_pnl_pct", "trades", "win_rate", "final_capital"};

bool same_value(float gpu, float cpu)
{
    return std::bit_cast<std::uint32_t>(gpu) == std::bit_cast<std::uint32_t>(cpu)
        || (std::isnan(gpu) && std::isnan(cpu));
}

// The float as its shortest decimal and its bits, so that a difference of one ulp shows.
std::string float_and_bits(float value)
{
    std::string text = std::isfinite(value) ? shortest(value) : fixed(value, 0);
    char hex[8];
    const auto [end, ec] = std::to_chars(std::begin(hex), std::end(hex), std::bit_cast<std::uint32_t>(value), 16);
    const std::string_view digits(hex, end);
    return text + " (0x" + std::string(8 - digits.size(), '0') + std::string(digits) + ")";
}

}  // namespace

Status verify_grid(const Series& series, const Params& params, std::span<const float> records)
{
    const std::uint32_t n_configs = params.n_configs;
    const std::uint32_t distinct = std::min(n_configs, distinct_configs);
    std::vector<float> reference(std::size_t{4} * distinct);
    evaluate_configs(series.closes, series.prefix, params, {.first = 0, .count = distinct}, reference,
        best_simd_level());
    // Whole runs of `distinct` records are compared as bytes first; only a run that differs is looked at value by
    // value, where NaNs with different payloads still count as equal.
    for (std::uint32_t first = 0; first < n_configs; first += distinct) {
        const std::uint32_t count = std::min(distinct, n_configs - first);
        const auto gpu = records.subspan(std::size_t{4} * first, std::size_t{4} * count);
        if (std::memcmp(gpu.data(), reference.data(), gpu.size_bytes()) == 0) {
            continue;
        }
        for (std::size_t i = 0; i < gpu.size(); ++i) {
            if (!same_value(gpu[i], reference[i])) {
                return fail(std::string(record_differs_message) + std::to_string(first + i / 4)
                    + ": " + std::string(record_fields[i % 4]) + " " + float_and_bits(gpu[i]) + " on the GPU, "
                    + float_and_bits(reference[i]) + " on the CPU");
            }
        }
    }
    return {};
}

}  // namespace vindrel
