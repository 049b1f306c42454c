#pragma once

#include <cstdint>
#include <span>

#include "core/error.hpp"
#include "gpu/backtest.hpp"
#include "gpu/series.hpp"

namespace vindrel {

/// Checks every record of a GPU grid (four floats per configuration, id order, as many configurations as
/// `params.n_configs`) against the CPU engine's record for the same periods, as bits, any two NaNs counting as
/// equal; fails with a message naming the first configuration that differs and both values.
[[nodiscard]] Status verify_grid(const Series& series, const Params& params, std::span<const float> records);

}  // namespace vindrel
