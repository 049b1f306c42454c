/*
 * Copies the close out of each row and keeps a running total beside it, so closes i up to but not
 * including j sum to prefix[j] - prefix[i], within float rounding.
 */
#include "gpu/series.hpp"

namespace vindrel {

Result<Series> extract_closes(std::span<const float> flat_ohlcv)
{
    constexpr std::size_t min_rows = 100;
    constexpr std::size_t close_field = 4;
    // 600 floats pass as 100 rows; 603 fail, the last row being partial.
    if (flat_ohlcv.size() < min_rows * ohlcv_fields || flat_ohlcv.size() % ohlcv_fields != 0) {
        return fail("flat_ohlcv must contain [ts,open,high,low,close,volume] rows");
    }
    const std::size_t n = flat_ohlcv.size() / ohlcv_fields;
    Series series;
    series.closes.reserve(n);
    series.prefix.reserve(n + 1);
    series.prefix.push_back(0.0F);
    float running = 0.0F;
    for (std::size_t row = 0; row < n; ++row) {
        const float close = flat_ohlcv[row * ohlcv_fields + close_field];
        series.closes.push_back(close);
        running += close;
        series.prefix.push_back(running);
    }
    return series;
}

}  // namespace vindrel
