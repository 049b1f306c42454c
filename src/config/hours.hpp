#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vindrel {

/// Minutes in a day; 24:00, as the end of a window, is this many minutes after midnight.
inline constexpr std::uint16_t minutes_per_day = 24 * 60;

/// A daily window of local time in which `run` may compute, in minutes after midnight: from `start` up to but not
/// including `end`, past midnight when `end` comes before `start`, the whole day when they are equal.
struct ComputeWindow {
    std::uint16_t start = 0;  ///< 0 to 1439
    std::uint16_t end = 0;    ///< 0 to 1440

    bool operator==(const ComputeWindow&) const = default;
};

/// The window "HH:MM-HH:MM" (two digits each, hours 00 to 23, minutes 00 to 59, 24:00 allowed as the end);
/// nothing when `text` is anything else.
[[nodiscard]] std::optional<ComputeWindow> parse_compute_window(std::string_view text);

/// The window as the configuration file writes it, "HH:MM-HH:MM".
[[nodiscard]] std::string compute_window_text(const ComputeWindow& window);

/// A minute of the day as "HH:MM".
[[nodiscard]] std::string clock_text(std::uint16_t minute_of_day);

/// Whether `minute_of_day` (0 to 1439) falls inside `window`.
[[nodiscard]] bool window_holds(const ComputeWindow& window, std::uint16_t minute_of_day);

/// Nothing when `windows` is empty or one of them holds `minute_of_day`; otherwise the start of the window that
/// opens next, the earliest start after that minute, counting on into the next day.
[[nodiscard]] std::optional<std::uint16_t> next_window_start(
    const std::vector<ComputeWindow>& windows, std::uint16_t minute_of_day);

}  // namespace vindrel
