/*
 * Checks which texts parse_duration turns into seconds under a limit of thirty days, and the
 * single message with which it refuses the others.
 */
#include "core/duration.hpp"

#include <gtest/gtest.h>

namespace vindrel {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

TEST(Duration, ReadsGroupsOfCountAndUnitUpToThirtyDays)
{
    struct Case {
        const char* text;
        seconds value;
    } const accepted[] = {
        {"90s", 90s},
        {"1m", 60s},
        {"1h30m", 90min},
        {"2d", 48h},
        {"1d2h3m4s", 26h + 3min + 4s},
        {"30m1h", 90min},
        {"30d", 720h},
        {"29d23h59m60s", 720h},
        {"007m", 7min},
    };
    // 1d2h3m4s is 93600 + 180 + 4 = 93784 seconds. Groups may come in any order, and 29d23h59m60s
    // adds up to exactly thirty days, which the limit still admits.
    for (const Case& c : accepted) {
        SCOPED_TRACE(c.text);
        const auto value = parse_duration(c.text, days{30});
        ASSERT_TRUE(value) << render_chain(value.error());
        EXPECT_EQ(*value, c.value);
    }
    // 1h0m fails because each count must be positive, not just the sum. The last two guard against
    // overflow: one count exceeds 64 bits, the other fits until it is multiplied into seconds.
    for (const char* bad : {"", "0s", "1h0m", "90", "s", "h1", "1.5h", "-1h", "+1h", "1 h", "1H", "1w", "1h 30m",
             "30d1s", "31d", "721h", "99999999999999999999s", "18446744073709551615d"}) {
        SCOPED_TRACE(bad);
        const auto value = parse_duration(bad, days{30});
        ASSERT_FALSE(value);
        EXPECT_EQ(value.error().message(),
            "invalid duration \"" + std::string(bad)
                + "\": expected groups of a positive whole number and s, m, h or d, such as 90s, 1h30m or 2d, at most "
                  "30 days");
    }
}

}  // namespace
}  // namespace vindrel
