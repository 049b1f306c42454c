/*
 * Converts between moments in whole seconds, calendar fields and RFC 3339 text. On the way out,
 * rfc3339 takes a moment through utc_time into a LocalTime and through rfc3339_text into a string,
 * then shortens the zone. On the way back, parse_rfc3339 reads fixed-width fields straight into a
 * moment, with no LocalTime between. Nothing here keeps state.
 */
#include "core/wall_time.hpp"

#include <cstdio>
#include <cstdlib>

namespace vindrel {

WallTime wall_time(std::chrono::system_clock::time_point now)
{
    return std::chrono::floor<std::chrono::seconds>(now);
}

LocalTime utc_time(std::chrono::sys_seconds moment)
{
    // Flooring, unlike a cast, goes down before 1970 too, so the rest is never negative: one
    // second before the epoch gives 1969-12-31 and 23:59:59.
    const auto day = std::chrono::floor<std::chrono::days>(moment);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss clock{moment - day};
    return {static_cast<int>(date.year()), static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<unsigned>(clock.hours().count()), static_cast<unsigned>(clock.minutes().count()),
        static_cast<unsigned>(clock.seconds().count()), 0};
}

std::uint16_t minute_of_day(const LocalTime& time)
{
    return static_cast<std::uint16_t>(time.hour * 60 + time.minute);
}

std::string rfc3339_text(const LocalTime& time)
{
    // The sign is set apart because whole hours would lose it: -1800 s is 30 min, hours 0, and
    // must still print as "-00:30".
    const char sign = time.utc_offset_sec < 0 ? '-' : '+';
    const long offset_min = std::labs(static_cast<long>(time.utc_offset_sec)) / 60;
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02u%c%02ld:%02ld", time.year,
        time.month, time.day, time.hour, time.minute, time.second, sign, offset_min / 60, offset_min % 60);
    return {text, static_cast<std::size_t>(length > 0 ? length : 0)};
}

std::string rfc3339(WallTime time)
{
    // The offset form of UTC, with the zone's letter in place of its offset.
    constexpr std::string_view utc_offset = "+00:00";
    std::string text = rfc3339_text(utc_time(time));
    if (text.ends_with(utc_offset)) {
        text.replace(text.size() - utc_offset.size(), utc_offset.size(), "Z");
    }
    return text;
}

std::optional<std::chrono::sys_seconds> parse_rfc3339(std::string_view text)
{
    // "YYYY-MM-DDTHH:MM:SS" and then "Z" or "+HH:MM" / "-HH:MM"; each number at its place, of its width.
    const auto number = [&](std::size_t at, std::size_t width) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = at; i < at + width; ++i) {
            if (i >= text.size() || text[i] < '0' || text[i] > '9') {
                return std::nullopt;
            }
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    constexpr std::string_view layout = "0000-00-00T00:00:00";
    // Checks the punctuation only; the digits at the '0' places are left to `number`, which also
    // refuses a text that ends too early.
    for (std::size_t i = 0; i < layout.size(); ++i) {
        if (layout[i] != '0' && (i >= text.size() || text[i] != layout[i])) {
            return std::nullopt;
        }
    }
    const auto year = number(0, 4);
    const auto month = number(5, 2);
    const auto day = number(8, 2);
    const auto hour = number(11, 2);
    const auto minute = number(14, 2);
    const auto second = number(17, 2);
    if (!year || !month || !day || !hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
        std::chrono::day(static_cast<unsigned>(*day))};
    if (!date.ok()) {
        return std::nullopt;
    }
    std::chrono::minutes offset{0};
    // substr cannot throw here: number(17, 2) succeeded, so the text has at least the layout's 19
    // characters. The zone may still be empty, which the size test below refuses before zone[0] is
    // read.
    const std::string_view zone = text.substr(layout.size());
    if (zone != "Z") {
        const auto offset_hours = number(layout.size() + 1, 2);
        const auto offset_minutes = number(layout.size() + 4, 2);
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' || !offset_hours || !offset_minutes
            || *offset_hours > 23 || *offset_minutes > 59) {
            return std::nullopt;
        }
        offset = std::chrono::hours(*offset_hours) + std::chrono::minutes(*offset_minutes);
        offset = zone[0] == '-' ? -offset : offset;
    }
    // The offset is how far local time runs ahead of UTC, so it is subtracted: 21:00:00+01:00 is
    // 20:00:00 UTC.
    return std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute)
        + std::chrono::seconds(*second) - offset;
}

}  // namespace vindrel
