#pragma once

#include <cstdint>
#include <vector>

#include "gpu/backtest.hpp"

namespace vindrel::testing {

/// Closes, their running single-precision sums and the kernel parameters for them, for any number of bars.
struct PreparedSeries {
    std::vector<float> closes;
    std::vector<float> prefix;
    Params params;
};

/// Prepares `closes` as extract_closes would (without its 100-bar minimum) for a grid of `n_configs`.
inline PreparedSeries prepare_series(std::vector<float> closes, std::uint32_t n_configs)
{
    std::vector<float> prefix{0.0F};
    float running = 0.0F;
    for (const float c : closes) {
        running += c;
        prefix.push_back(running);
    }
    const Params params = grid_params(static_cast<std::uint32_t>(closes.size()), n_configs);
    return {std::move(closes), std::move(prefix), params};
}

}  // namespace vindrel::testing
