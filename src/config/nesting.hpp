#pragma once

#include <cstddef>
#include <string_view>

#include "core/error.hpp"

namespace vindrel {

/// The deepest nesting a configuration document may hold: each key of a header, a dotted key or an inline table
/// counts one level, a key that names an array of tables two (the array and its latest table), and each opened
/// array one more for its elements, whichever form writes the same tables.
inline constexpr std::size_t max_config_nesting = 128;

/// Fails when the TOML text nests deeper than `max_config_nesting` levels, counted as it says, naming the line where
/// it does.
[[nodiscard]] Status check_nesting(std::string_view text);

}  // namespace vindrel
