#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.hpp"
#include "gpu/backtest.hpp"
#include "gpu/series.hpp"

namespace vindrel {

/// How the failure of `verify_grid` begins, so that a caller can tell records that differ from a GPU that failed.
inline constexpr std::string_view record_differs_message = "GPU record differs from the CPU engine at configuration ";

/// Whether `error` is `verify_grid`'s report of a record that differs.
[[nodiscard]] inline bool records_differ(const Error& error)
{
    return error.message().starts_with(record_differs_message);
}

/// Checks every record of a GPU grid (four floats per configuration, id order, as many configurations as
/// `params.n_configs`) against the CPU engine's record for the same periods, as bits, any two NaNs counting as
/// equal; fails with a message naming the first configuration that differs and both values.
[[nodiscard]] Status verify_grid(const Series& series, const Params& params, std::span<const float> records);

}  // namespace vindrel
