#pragma once

#include <span>
#include <vector>

#include "core/error.hpp"

namespace vindrel {

/// Floats per bar in the flat rows: ts, open, high, low, close, volume.
inline constexpr std::size_t ohlcv_fields = 6;

/// The closes of a series and their running single-precision sums, prefix[0] = 0.
struct Series {
    std::vector<float> closes;
    std::vector<float> prefix;
};

/// Takes the close column out of flat OHLCV rows and accumulates its prefix sums in 32-bit floats;
/// fails unless the rows are whole and at least 100.
[[nodiscard]] Result<Series> extract_closes(std::span<const float> flat_ohlcv);

}  // namespace vindrel
