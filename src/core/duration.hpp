#pragma once

#include <chrono>
#include <string_view>

#include "core/error.hpp"

namespace vindrel {

/// A duration such as "90s", "1h30m" or "2d": one or more groups of a positive whole number and a unit `s`, `m`,
/// `h` or `d`, at most `longest_total` in all; anything else fails naming the text, the form and the limit.
[[nodiscard]] Result<std::chrono::seconds> parse_duration(std::string_view text, std::chrono::days longest_total);

}  // namespace vindrel
