#pragma once

#include <toml++/toml.h>

#include "config/config.hpp"

namespace vindrel {

/// Maps a parsed document onto a record by the key table: a required key missing, or any key of the wrong type,
/// fails with a message naming it; keys and tables the table does not know are ignored.
[[nodiscard]] Result<AppConfig> map_document(const toml::table& document);

}  // namespace vindrel
