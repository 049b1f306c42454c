#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "config/config.hpp"

namespace vindrel {

/// Whether a configuration file that exists must hold a key: the keys of the first release are required,
/// every later one optional (absent, it keeps its default), so that files people already have keep loading.
enum class Presence : std::uint8_t { Required, Optional };

/// One key of the configuration file as its users see it.
struct ConfigKey {
    std::string_view section;
    std::string_view name;
    Presence presence = Presence::Required;
    std::string_view type;     ///< what its value must be, as an error names it
    std::string_view meaning;  ///< one line, as the README's table shows it
};

/// Every key of the configuration file, in the order the file lists them.
[[nodiscard]] std::span<const ConfigKey> config_keys();

/// The TOML value of `key` in `config`, as the file writes it.
[[nodiscard]] std::string key_value_text(const ConfigKey& key, const AppConfig& config);

}  // namespace vindrel
