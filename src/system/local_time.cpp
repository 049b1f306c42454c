#include "system/local_time.hpp"

#include <ctime>

namespace vindrel {

LocalTime host_local_time(std::chrono::sys_seconds moment)
{
    // localtime_r need not look at TZ again once it has read it; tzset does, so that a zone changed since counts.
    ::tzset();
    const auto seconds = static_cast<std::time_t>(moment.time_since_epoch().count());
    std::tm parts{};
    if (::localtime_r(&seconds, &parts) == nullptr) {
        return utc_time(moment);  // beyond the C library's years
    }
    return {parts.tm_year + 1900, static_cast<unsigned>(parts.tm_mon + 1), static_cast<unsigned>(parts.tm_mday),
        static_cast<unsigned>(parts.tm_hour), static_cast<unsigned>(parts.tm_min), static_cast<unsigned>(parts.tm_sec),
        static_cast<std::int32_t>(parts.tm_gmtoff)};
}

}  // namespace vindrel
