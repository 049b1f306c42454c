/*
 * Checks that the temperature gate skips an adapter only when a known reading is strictly above a
 * limit other than zero.
 */
#include "pass/skip.hpp"

#include <gtest/gtest.h>

namespace vindrel {
namespace {

TEST(Gates, TemperatureHoldsAboveASetLimitOnly)
{
    const ListedAdapter adapter{.index = 2, .selector = "pci:0000:03:00.0"};
    struct Case {
        std::uint32_t limit;
        std::optional<int> celsius;
        std::optional<std::string> line;
    } const cases[] = {
        {85, 91, "skip: adapter 2 (pci:0000:03:00.0) at 91 °C > max_temp_c 85\n"},
        {85, 86, "skip: adapter 2 (pci:0000:03:00.0) at 86 °C > max_temp_c 85\n"},
        {85, 85, std::nullopt},  // at the limit still runs
        {85, -5, std::nullopt},
        {85, std::nullopt, std::nullopt},  // unknown never skips
        {0, 140, std::nullopt},            // no limit
        {150, 151, "skip: adapter 2 (pci:0000:03:00.0) at 151 °C > max_temp_c 150\n"},
    };
    for (const Case& c : cases) {
        // The -999 only marks a missing reading in the trace; the gate itself gets the empty
        // optional.
        SCOPED_TRACE(::testing::Message() << c.limit << " " << c.celsius.value_or(-999));
        const auto skip = temperature_gate(adapter, c.celsius, GpuConfig{.max_temp_c = c.limit});
        // Reduces the skip to its line, so "no skip" compares equal to an empty expectation.
        EXPECT_EQ(skip ? std::optional(skip->line) : std::nullopt, c.line);
    }
}

}  // namespace
}  // namespace vindrel
