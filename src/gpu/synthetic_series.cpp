/*
 * Builds a repeatable random walk of prices: an integer generator supplies the noise, two sine
 * waves of different period the drift, and each close becomes the next bar's open.
 */
#include "gpu/synthetic_series.hpp"

#include <cmath>
#include <cstdint>

namespace vindrel {

std::vector<float> generate_flat_ohlcv()
{
    std::vector<float> rows;
    rows.reserve(synthetic_bars * 6);
    std::uint32_t state = 0x5EED2026U;
    float prev = 100.0F;
    for (std::uint32_t j = 0; j < synthetic_bars; ++j) {
        state = state * 1664525U + 1013904223U;
        const auto u = static_cast<float>(state);
        // Scaling by 2^-32 brings the state into 0 to 1, so the noise stays within ±0.0035 of the
        // price.
        const float noise = ((u * 0x1p-32F) + -0.5F) * 0.007F;
        const auto t = static_cast<float>(j);
        const float a = std::sin(t / 37.0F);
        const float b = std::sin(t / 113.0F);
        const float drift = (b * 0.0012F) + (a * 0.0018F);
        float close = ((drift + 1.0F) + noise) * prev;
        // The negated test also catches a NaN.
        if (!(close > 1.0F)) {
            close = 1.0F;
        }
        const float high = (prev > close ? prev : close) * 1.002F;
        const float low = (prev < close ? prev : close) * 0.998F;
        const auto volume = static_cast<float>(state % 500U + 900U);
        rows.insert(rows.end(), {t, prev, high, low, close, volume});
        prev = close;
    }
    return rows;
}

}  // namespace vindrel
