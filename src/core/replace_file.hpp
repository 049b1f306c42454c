#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "core/final_link.hpp"

namespace vindrel {

/// Replaces the file at `path` whole with `text` in mode `mode`, through a new file of an unpredictable name beside
/// it that is renamed over it, so that a failure leaves the old file; a link at `path` is followed and stays a link,
/// or with `link` NoFollow is itself replaced.
[[nodiscard]] Status replace_file(
    const std::filesystem::path& path, std::string_view text, mode_t mode, FinalLink link);

}  // namespace vindrel
