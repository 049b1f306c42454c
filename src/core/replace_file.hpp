#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace vindrel {

/// Replaces the file `path` leads to whole with `text` in mode `mode`, through a new file of an unpredictable
/// name beside it that is renamed over it; a link on the way stays a link, and a failure leaves the old file.
[[nodiscard]] Status replace_file(const std::filesystem::path& path, std::string_view text, mode_t mode);

}  // namespace vindrel
