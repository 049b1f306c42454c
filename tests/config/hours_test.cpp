/*
 * Runs tables of cases through the two halves of the compute window code: the parser with its
 * writer, and the search for the next window's start. Times are minutes since midnight throughout.
 * The second test builds its windows with the parser that the first one checks, so when both fail,
 * look at the parser first.
 */
#include "config/hours.hpp"

#include <gtest/gtest.h>

namespace vindrel {
namespace {

// 22:00 becomes 22 * 60 + 0 = 1320. The sum is an unsigned int, hence the cast; even 23:59 gives
// only 1439, well within 16 bits.
constexpr std::uint16_t at(unsigned hour, unsigned minute)
{
    return static_cast<std::uint16_t>(hour * 60 + minute);
}

TEST(ComputeWindow, ParsesTheFormAndWritesItBack)
{
    struct Case {
        const char* text;
        ComputeWindow window;
    } const cases[] = {
        {"22:00-07:00", {at(22, 0), at(7, 0)}},
        {"00:00-00:00", {0, 0}},
        {"09:30-17:45", {at(9, 30), at(17, 45)}},
        {"12:00-24:00", {at(12, 0), minutes_per_day}},
        {"00:00-24:00", {0, minutes_per_day}},
        {"23:59-00:01", {at(23, 59), at(0, 1)}},
    };
    // Going both ways means a text belongs in this table only if the writer spells the window
    // exactly so.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_compute_window(c.text), c.window);
        EXPECT_EQ(compute_window_text(c.window), c.text);
    }
    // 24:00 is refused as a start, though the table above takes it as an end, and 24:01 is refused
    // even there. One entry differs from a good text only in its dash, which is not the ASCII
    // hyphen.
    for (const char* bad : {"", "22:00", "22:00-07:00 ", " 22:00-07:00", "2200-0700", "7:00-22:00", "07:00-22:0",
             "24:00-07:00", "22:00-24:01", "25:00-07:00", "22:60-07:00", "22:00–07:00", "22:00_07:00", "+2:00-07:00",
             "22:00-07:00-09:00", "aa:bb-cc:dd"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_compute_window(bad));
    }
}

TEST(ComputeWindow, TellsWhetherNowIsInsideAndWhenTheNextWindowOpens)
{
    const auto window = [](const char* text) { return parse_compute_window(text).value(); };
    struct Case {
        std::vector<ComputeWindow> windows;
        std::uint16_t now;
        std::optional<std::uint16_t> next;  // nothing: inside, or no windows
    } const cases[] = {
        {{}, at(12, 0), std::nullopt},                        // no windows: always
        {{window("00:00-00:00")}, at(13, 37), std::nullopt},  // the whole day
        {{window("00:00-24:00")}, at(23, 59), std::nullopt},
        {{window("07:00-07:00")}, at(6, 59), std::nullopt},   // equal ends: the whole day too
        {{window("22:00-07:00")}, at(23, 30), std::nullopt},  // past midnight, evening side
        {{window("22:00-07:00")}, at(0, 0), std::nullopt},    // past midnight, morning side
        {{window("22:00-07:00")}, at(6, 59), std::nullopt},
        {{window("22:00-07:00")}, at(7, 0), at(22, 0)},  // the end is outside
        {{window("22:00-07:00")}, at(21, 59), at(22, 0)},
        {{window("12:00-24:00")}, at(23, 59), std::nullopt},
        {{window("12:00-24:00")}, at(0, 0), at(12, 0)},
        {{window("09:00-12:00"), window("13:00-17:00")}, at(12, 30), at(13, 0)},
        {{window("09:00-12:00"), window("13:00-17:00")}, at(17, 0), at(9, 0)},  // tomorrow's first
        {{window("13:00-17:00"), window("09:00-12:00")}, at(8, 0), at(9, 0)},   // whatever the list's order
        {{window("13:00-17:00"), window("09:00-12:00")}, at(12, 0), at(13, 0)},
    };
    // With 22:00-07:00 at 7:00, now is 420 and the end is exclusive, so the answer is 1320. At
    // 17:00 both daytime windows have begun already, and the search wraps round to 9:00, which is
    // 540.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.windows.size() << " windows at " << clock_text(c.now));
        EXPECT_EQ(next_window_start(c.windows, c.now), c.next);
    }
}

}  // namespace
}  // namespace vindrel
