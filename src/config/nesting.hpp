#pragma once

#include <string_view>

#include "core/error.hpp"

namespace vindrel {

/// Fails when the TOML text nests deeper than `max_config_nesting` levels, naming the line where it does: each key of
/// a header, a dotted key or an inline table counts one level, a key that names an array of tables two, and each
/// opened array one more for its elements.
[[nodiscard]] Status check_nesting(std::string_view text);

}  // namespace vindrel
