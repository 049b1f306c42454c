#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vindrel {

/// `init`: write the default configuration, optionally with a display name.
struct InitCommand {
    std::optional<std::string> display_name;
};

/// Removes " ' < > and backslash, keeps the first 32 characters and trims Unicode white space.
[[nodiscard]] std::string sanitize_display_name(std::string_view raw);

/// Writes the default configuration (with the sanitised display name, when one is left) to `path`,
/// creating its directory; the file is replaced whole and readable by its owner only, and when `path`
/// is a symbolic link the file it leads to is replaced and the link stays.
[[nodiscard]] Status write_default_config(const InitCommand& command, const std::filesystem::path& path);

}  // namespace vindrel
