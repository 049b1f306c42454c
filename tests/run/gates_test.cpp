/*
 * Feeds the gates that can skip a pass with chosen moments, power sources and CPU loads, and
 * checks the exact line a skip carries. A gate answers with a Skip, holding a reason and a line,
 * or with nothing when the pass may go on. The InBerlin tests turn UTC moments into local time
 * through host_local_time, so the fixture's zone has to be in place first. The other tests need no
 * zone files: where a gate wants local time, they build it themselves.
 */
#include "run/gates.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "support/zone.hpp"
#include "system/local_time.hpp"

namespace vindrel {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

sys_seconds utc(year_month_day date, hours h, minutes m, seconds s = 0s)
{
    return sys_days(date) + h + m + s;
}

// Tests in Europe/Berlin, whose clocks go forward from 02:00 to 03:00 on the last Sunday of March (01:00 UTC) and back
// from 03:00 to 02:00 on the last Sunday of October (01:00 UTC).
class InBerlin : public ::testing::Test {
protected:
    void SetUp() override
    {
        file_ = testing::zoneinfo_file("Europe/Berlin");
        if (!file_) {
            GTEST_SKIP() << "no Europe/Berlin in the system's zoneinfo (install tzdata, or point TZDIR at one)";
        }
        // Set only once the file is known to exist, and kept in the fixture so that it lasts
        // through the test body.
        zone_.emplace(*file_);
    }

    std::optional<std::filesystem::path> file_;
    std::optional<testing::LocalZone> zone_;
};

TEST_F(InBerlin, LocalTimeFollowsTheDaylightSavingChanges)
{
    // The first two moments are one second apart, yet the local clock jumps from 01:59:59 to
    // 03:00:00. The two in October both read 02:30, as 00:30 UTC plus two hours and 01:30 UTC plus
    // one, so only the offset tells them apart.
    struct Case {
        sys_seconds moment;
        std::string local;
    } const cases[] = {
        {utc(2026y / March / 29, 0h, 59min, 59s), "2026-03-29T01:59:59+01:00"},
        {utc(2026y / March / 29, 1h, 0min), "2026-03-29T03:00:00+02:00"},
        {utc(2026y / October / 25, 0h, 30min), "2026-10-25T02:30:00+02:00"},
        {utc(2026y / October / 25, 1h, 30min), "2026-10-25T02:30:00+01:00"},
        {utc(2026y / December / 16, 20h, 0min), "2026-12-16T21:00:00+01:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rfc3339_text(host_local_time(c.moment)), c.local);
    }
}

TEST_F(InBerlin, HoursFollowTheWallClockAcrossDaylightSavingChanges)
{
    const std::vector<ComputeWindow> small_hours{parse_compute_window("02:00-03:00").value()};
    // Starts later than it ends, so it runs over midnight into the next morning.
    const std::vector<ComputeWindow> night{parse_compute_window("22:00-07:00").value()};
    const std::string skip_to_two = "skip: outside compute hours (next window at 02:00)\n";
    const std::string skip_to_ten = "skip: outside compute hours (next window at 22:00)\n";
    // A case without a line expects the pass to run. 05:30 UTC is 06:30 in Berlin on 28 March,
    // still inside the night window, but 07:30 a day later, past its end. A window's start belongs
    // to it and its end does not: 22:00 runs, 03:00 skips.
    struct Case {
        const char* what;
        const std::vector<ComputeWindow>& windows;
        sys_seconds moment;
        std::optional<std::string> line;
    } const cases[] = {
        {"01:30 before the spring change", small_hours, utc(2026y / March / 29, 0h, 30min), skip_to_two},
        {"03:00 right after it: the window never came that day", small_hours, utc(2026y / March / 29, 1h, 0min),
            skip_to_two},
        {"06:30 in winter time, the day before", night, utc(2026y / March / 28, 5h, 30min), std::nullopt},
        {"07:30 in summer time, the same UTC hour a day later", night, utc(2026y / March / 29, 5h, 30min), skip_to_ten},
        {"02:30 summer time in October", small_hours, utc(2026y / October / 25, 0h, 30min), std::nullopt},
        {"02:30 again, winter time", small_hours, utc(2026y / October / 25, 1h, 30min), std::nullopt},
        {"03:00 winter time", small_hours, utc(2026y / October / 25, 2h, 0min), skip_to_two},
        {"21:59 winter time", night, utc(2026y / October / 25, 20h, 59min), skip_to_ten},
        {"22:00 winter time", night, utc(2026y / October / 25, 21h, 0min), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto skip = hours_gate(c.windows, host_local_time(c.moment));
        // Compared as optionals, so that a skip that should not be there and one that is missing
        // both fail here, not only a wrong text.
        EXPECT_EQ(skip ? std::optional(skip->line) : std::nullopt, c.line);
        if (skip) {
            EXPECT_EQ(skip->reason, SkipReason::Hours);
        }
    }
}

TEST_F(InBerlin, APauseShowsItsEndInLocalTime)
{
    EXPECT_EQ(pause_gate(Pause{utc(2026y / December / 16, 20h, 0min)}, host_local_time),
        (Skip{SkipReason::Paused, "skip: paused until 2026-12-16T21:00:00+01:00\n"}));
    EXPECT_EQ(pause_gate(Pause{utc(2026y / July / 1, 6h, 15min, 30s)}, host_local_time),
        (Skip{SkipReason::Paused, "skip: paused until 2026-07-01T08:15:30+02:00\n"}));
}

TEST(Gates, PauseAndHoursHoldOnlyWhenTheyApply)
{
    // A zone west of UTC by five and a half hours, to show the offset's sign and minutes.
    const TimeZone west = [](sys_seconds moment) {
        // Shifting the moment first lets the plain UTC calendar split yield local fields; the
        // offset then goes along separately as -19800 seconds, which is -(5 * 3600 + 30 * 60).
        const sys_seconds shifted = moment - 5h - 30min;
        const year_month_day date{floor<days>(shifted)};
        const hh_mm_ss clock{shifted - floor<days>(shifted)};
        return LocalTime{static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
            static_cast<unsigned>(date.day()), static_cast<unsigned>(clock.hours().count()),
            static_cast<unsigned>(clock.minutes().count()), static_cast<unsigned>(clock.seconds().count()), -19800};
    };
    EXPECT_EQ(pause_gate(std::nullopt, west), std::nullopt);
    // A Pause without an end gives a line without a time, so the zone does not show in it.
    EXPECT_EQ(pause_gate(Pause{}, west), (Skip{SkipReason::Paused, "skip: paused\n"}));
    // 03:00 UTC less five and a half hours is 21:30 the evening before, which changes the day, the
    // month and the year.
    EXPECT_EQ(pause_gate(Pause{utc(2027y / January / 1, 3h, 0min)}, west)->line,
        "skip: paused until 2026-12-31T21:30:00-05:30\n");

    const LocalTime noon{.year = 2026, .month = 6, .day = 1, .hour = 12, .minute = 0};
    // No windows at all means no limit on the hours, not that no hour is allowed.
    EXPECT_EQ(hours_gate({}, noon), std::nullopt);
    // Equal start and end stand for the whole day, not for an empty window.
    EXPECT_EQ(hours_gate({parse_compute_window("00:00-00:00").value()}, noon), std::nullopt);
    EXPECT_EQ(hours_gate({parse_compute_window("18:30-08:00").value()}, noon)->line,
        "skip: outside compute hours (next window at 18:30)\n");
}

TEST(Gates, BatteryHoldsOnBatteryUnlessAllowed)
{
    ComputeConfig compute;
    EXPECT_EQ(battery_gate(compute, PowerSource::Battery), (Skip{SkipReason::Battery, "skip: on battery\n"}));
    EXPECT_EQ(battery_gate(compute, PowerSource::Mains), std::nullopt);
    compute.on_battery = true;
    EXPECT_EQ(battery_gate(compute, PowerSource::Battery), std::nullopt);
}

TEST(Gates, CpuHoldsAboveTheThresholdAsTheLoopAlwaysHas)
{
    ComputeConfig compute;
    compute.max_cpu_pct = 50.0F;
    EXPECT_EQ(cpu_gate(compute, 73.4F), (Skip{SkipReason::Cpu, "skip: CPU usage 73.4% > max_cpu_pct 50.0%\n"}));
    // Usage equal to the threshold still runs; only more than it skips.
    EXPECT_EQ(cpu_gate(compute, 50.0F), std::nullopt);
    // A comparison with NaN is false, so neither an unknown usage nor, below, a NaN threshold
    // holds a pass back, even at 100%.
    EXPECT_EQ(cpu_gate(compute, std::numeric_limits<float>::quiet_NaN()), std::nullopt);
    compute.max_cpu_pct = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(cpu_gate(compute, 100.0F), std::nullopt);
}

TEST(SkipLine, ShowsOneDecimalWithTiesToEven)
{
    // 73.25 has an exact binary form, so it is a true tie between 73.2 and 73.3, and the even
    // digit wins.
    struct Case {
        float usage, max;
        const char* line;
    } const cases[] = {
        {73.4F, 50.0F, "skip: CPU usage 73.4% > max_cpu_pct 50.0%\n"},
        {73.25F, 50.0F, "skip: CPU usage 73.2% > max_cpu_pct 50.0%\n"},
        {0.04F, -1.0F, "skip: CPU usage 0.0% > max_cpu_pct -1.0%\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(skip_line(c.usage, c.max), c.line);
    }
}

}  // namespace
}  // namespace vindrel
