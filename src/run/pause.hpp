#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "core/wall_time.hpp"

namespace vindrel {

/// The name of the pause mark in the state directory.
inline constexpr std::string_view pause_mark_name = "pause";

/// The longest pause `--for` may ask for.
inline constexpr std::chrono::days longest_pause{30};

/// A pause in force: until a moment, or (no end) until `resume`.
struct Pause {
    std::optional<std::chrono::sys_seconds> until;

    bool operator==(const Pause&) const = default;
};

/// Writes the pause mark into `dir` (made first as `create_state_dir` makes it), atomically, in place of whatever is
/// at its name, and readable by all (mode 0644) so that a service running as another user sees an administrator's
/// mark: its end `until`, or none, which lasts until `resume`.
[[nodiscard]] Status write_pause(const std::filesystem::path& dir, std::optional<std::chrono::sys_seconds> until);

/// Removes the pause mark from `dir`; true when there was one, false when there was none.
[[nodiscard]] Result<bool> clear_pause(const std::filesystem::path& dir);

/// The pause in force at `now` by the mark in `dir`: none without a mark or once a timed pause has ended. A mark that
/// is there but cannot be read or understood still pauses, until `resume` removes it: someone asked for a pause.
[[nodiscard]] std::optional<Pause> read_pause(const std::filesystem::path& dir, std::chrono::sys_seconds now);

}  // namespace vindrel
