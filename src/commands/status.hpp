#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/json_text.hpp"
#include "core/wall_time.hpp"

namespace vindrel {

/// `status`: what the `run` using `state_dir` (when given, else where `state_dir_path` finds it) is doing, as a
/// summary or, with `json`, as its status document.
struct StatusCommand {
    bool json = false;
    std::optional<std::filesystem::path> state_dir;
};

/// How `vindrel status` prints what it found: a summary for people, or the status document as JSON.
enum class StatusFormat : std::uint8_t { Summary, Json };

/// What the health rule allows beyond the pass interval: a pass's own length, its CPU measurement and a late
/// submission.
inline constexpr std::chrono::seconds health_grace{180};

/// What a state directory tells about its `run`.
struct StatusFound {
    std::optional<pid_t> holder;   ///< the pid of the `run` holding the lock (0 while it writes it), if one does
    std::optional<Json> document;  ///< status.json, if it exists
};

/// Reads the lock (without taking it) and status.json of `dir`; fails with "could not read DIR/status.json" over
/// the cause when the file exists but is no status document as `parse_status_document` takes one.
[[nodiscard]] Result<StatusFound> read_status(const std::filesystem::path& dir);

/// The health rule: alive when a `run` holds the lock and either its last heartbeat is younger than twice the
/// interval plus `health_grace`, or it has none yet and started less than the interval plus `health_grace`
/// before `now`; otherwise fails with "no `vindrel run` is using DIR", "stale since …" or "never ran: …".
[[nodiscard]] Status run_health(const StatusFound& found, const std::filesystem::path& dir, WallTime now);

/// The summary for people: whether a `run` holds the lock, its last pass, its counts and one line per adapter.
[[nodiscard]] std::string status_summary(const StatusFound& found);

/// The status document with "running" (whether a `run` holds the lock) added, as indented JSON and a line feed;
/// only "running" when there is no document.
[[nodiscard]] std::string status_document_text(const StatusFound& found);

/// `vindrel status`: prints what `dir` tells in `format`, then fails as `run_health` does at `now`; fails with the
/// error of `read_status` on one line when that fails.
[[nodiscard]] Status run_status(const std::filesystem::path& dir, StatusFormat format, WallTime now);

}  // namespace vindrel
