/*
 * Checks conversion between moments and RFC 3339 text in both directions. One writer takes a local
 * time with its offset, the other writes UTC with a Z, and a single parser reads either form back
 * to a moment in whole seconds. Text that does not fit gives an empty optional.
 */
#include "core/wall_time.hpp"

#include <gtest/gtest.h>

namespace vindrel {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

TEST(Rfc3339, WritesAndReadsAMomentWithItsOffset)
{
    const sys_seconds moment = sys_days(2026y / December / 16) + 20h;
    EXPECT_EQ(rfc3339_text(utc_time(moment)), "2026-12-16T20:00:00+00:00");
    // The last field is the offset east of UTC in seconds: 3600 is +01:00, and -19800 is five and
    // a half hours west.
    EXPECT_EQ(rfc3339_text(LocalTime{2026, 12, 16, 21, 0, 0, 3600}), "2026-12-16T21:00:00+01:00");
    EXPECT_EQ(rfc3339_text(LocalTime{2026, 12, 16, 14, 30, 5, -19800}), "2026-12-16T14:30:05-05:30");

    // The offset is subtracted to reach UTC: 05:45 on the 17th less 09:45 is 20:00 on the 16th.
    // The whole text must fit, so even one blank after a valid offset is refused.
    struct Case {
        const char* text;
        std::optional<sys_seconds> moment;
    } const cases[] = {
        {"2026-12-16T20:00:00Z", moment},
        {"2026-12-16T20:00:00+00:00", moment},
        {"2026-12-16T21:00:00+01:00", moment},
        {"2026-12-16T14:30:00-05:30", moment},
        {"2026-12-17T05:45:00+09:45", moment},
        {"2024-02-29T00:00:00Z", sys_days(2024y / February / 29)},
        {"2026-02-29T00:00:00Z", std::nullopt},  // not a leap year
        {"2026-12-16T24:00:00Z", std::nullopt},
        {"2026-12-16T20:60:00Z", std::nullopt},
        {"2026-13-16T20:00:00Z", std::nullopt},
        {"2026-12-16T20:00:00", std::nullopt},  // no offset
        {"2026-12-16 20:00:00Z", std::nullopt},
        {"2026-12-16T20:00Z", std::nullopt},
        {"2026-12-16T20:00:00+0100", std::nullopt},
        {"2026-12-16T20:00:00+01:00 ", std::nullopt},
        {"2026-12-16T20:00:00ZZ", std::nullopt},
        {"-026-12-16T20:00:00Z", std::nullopt},
        {"12:00:00Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_rfc3339(c.text), c.moment);
    }
}

TEST(Rfc3339, WritesUtcToTheSecondAndReadsItBack)
{
    const WallTime start = sys_days(2026y / December / 17) + 9h + 5min;
    const std::pair<WallTime, const char*> written[] = {
        {sys_seconds{}, "1970-01-01T00:00:00Z"},
        {start, "2026-12-17T09:05:00Z"},
        {sys_days(year(2028) / 2 / 29) + 23h + 59min + 59s, "2028-02-29T23:59:59Z"},
    };
    for (const auto& [time, text] : written) {
        EXPECT_EQ(rfc3339(time), text);
        EXPECT_EQ(parse_rfc3339(text), time) << text;
    }
    // The fraction is cut off, not rounded: 999 ms past the start still gives the start.
    EXPECT_EQ(wall_time(system_clock::time_point(start) + 999ms), start);
}

}  // namespace
}  // namespace vindrel
