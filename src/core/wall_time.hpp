#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vindrel {

/// The wall clock, passed in so that tests set the time.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

/// A point in wall-clock time, to the second.
using WallTime = std::chrono::sys_seconds;

/// The time `now` truncated to the second.
[[nodiscard]] WallTime wall_time(std::chrono::system_clock::time_point now);

/// A moment as a wall clock of some time zone shows it, with that zone's offset from UTC at the moment.
struct LocalTime {
    int year = 1970;
    unsigned month = 1;   ///< 1 to 12
    unsigned day = 1;     ///< 1 to 31
    unsigned hour = 0;    ///< 0 to 23
    unsigned minute = 0;  ///< 0 to 59
    unsigned second = 0;  ///< 0 to 60
    std::int32_t utc_offset_sec = 0;

    bool operator==(const LocalTime&) const = default;
};

/// Turns a moment into the local time of a time zone; the host's zone, or a test's.
using TimeZone = std::function<LocalTime(std::chrono::sys_seconds)>;

/// The moment as UTC shows it, offset 0.
[[nodiscard]] LocalTime utc_time(std::chrono::sys_seconds moment);

/// The minute of the day the local time shows, 0 to 1439.
[[nodiscard]] std::uint16_t minute_of_day(const LocalTime& time);

/// The local time in RFC 3339 form with its offset, such as "2026-12-16T21:00:00+01:00".
[[nodiscard]] std::string rfc3339_text(const LocalTime& time);

/// RFC 3339 text of a time in UTC, as "2026-12-17T09:05:00Z".
[[nodiscard]] std::string rfc3339(WallTime time);

/// The moment an RFC 3339 time with seconds and an offset names ("2026-12-16T21:00:00+01:00", or "Z" for UTC); nothing
/// for any other text.
[[nodiscard]] std::optional<std::chrono::sys_seconds> parse_rfc3339(std::string_view text);

}  // namespace vindrel
