#pragma once

#include <vector>

namespace vindrel {

/// Bars in the synthetic series.
inline constexpr std::size_t synthetic_bars = 1024;

/// Builds the fixed synthetic series: 1024 bars of ts, open, high, low, close, volume as flat 32-bit floats,
/// every step in single precision in a fixed order, so every call yields the same rows.
[[nodiscard]] std::vector<float> generate_flat_ohlcv();

}  // namespace vindrel
