#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "core/error.hpp"
#include "core/wall_time.hpp"

namespace vindrel {

/// `pause`: no pass of the `run` using `state_dir` starts for `duration`, or until `resume` without one.
struct PauseCommand {
    std::optional<std::chrono::seconds> duration;
    std::optional<std::filesystem::path> state_dir;
};

/// `resume`: passes of the `run` using `state_dir` start again.
struct ResumeCommand {
    std::optional<std::filesystem::path> state_dir;
};

/// `vindrel pause`: writes the mark into `dir`, ending `duration` after `now` (or at `resume` without one), and says
/// until when, in `zone`'s local time.
[[nodiscard]] Status run_pause(const std::filesystem::path& dir, std::optional<std::chrono::seconds> duration,
    std::chrono::sys_seconds now, const TimeZone& zone);

/// `vindrel resume`: removes the mark from `dir` and says whether there was one.
[[nodiscard]] Status run_resume(const std::filesystem::path& dir);

}  // namespace vindrel
