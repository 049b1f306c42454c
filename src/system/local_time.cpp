#include "system/local_time.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace vindrel {

LocalTime host_local_time(std::chrono::sys_seconds moment)
{
    // localtime_r need not look at TZ again once it has read it; tzset does, so that a zone changed since counts.
    ::tzset();
    const std::time_t seconds = static_cast<std::time_t>(moment.time_since_epoch().count());
    std::tm parts{};
    if (::localtime_r(&seconds, &parts) == nullptr) {
        // Out of the C library's range: shown in UTC, which the calendar below always holds.
        const std::chrono::year_month_day date{std::chrono::floor<std::chrono::days>(moment)};
        const std::chrono::hh_mm_ss clock{moment - std::chrono::floor<std::chrono::days>(moment)};
        return {static_cast<int>(date.year()), static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
            static_cast<unsigned>(clock.hours().count()), static_cast<unsigned>(clock.minutes().count()),
            static_cast<unsigned>(clock.seconds().count()), 0};
    }
    return {parts.tm_year + 1900, static_cast<unsigned>(parts.tm_mon + 1), static_cast<unsigned>(parts.tm_mday),
        static_cast<unsigned>(parts.tm_hour), static_cast<unsigned>(parts.tm_min), static_cast<unsigned>(parts.tm_sec),
        static_cast<std::int32_t>(parts.tm_gmtoff)};
}

std::uint16_t minute_of_day(const LocalTime& time)
{
    return static_cast<std::uint16_t>(time.hour * 60 + time.minute);
}

std::string rfc3339_text(const LocalTime& time)
{
    const char sign = time.utc_offset_sec < 0 ? '-' : '+';
    const long offset_min = std::labs(static_cast<long>(time.utc_offset_sec)) / 60;
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02u%c%02ld:%02ld", time.year,
        time.month, time.day, time.hour, time.minute, time.second, sign, offset_min / 60, offset_min % 60);
    return {text, static_cast<std::size_t>(length > 0 ? length : 0)};
}

}  // namespace vindrel
