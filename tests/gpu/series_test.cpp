/*
 * Checks that extract_closes accepts only whole rows of six floats, at least 100 of them, and
 * turns them into closes and their running sums. The tests feed it rows whose closes are known,
 * then look at sizes, single values and the rounding of the sums.
 */
#include "gpu/series.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace vindrel {
namespace {

// Only index 4 of each row gets a number, 1 for the first row, 2 for the next. The other fields
// stay NaN, which would spread through the sums if one were read by mistake.
std::vector<float> rows_with_closes(std::size_t floats)
{
    std::vector<float> rows(floats, std::nanf(""));
    for (std::size_t i = 4; i < floats; i += 6) {
        rows[i] = static_cast<float>(i / 6 + 1);
    }
    return rows;
}

TEST(ExtractCloses, ChecksTheShapeOfTheRows)
{
    struct Case {
        const char* name;
        std::size_t floats;
        bool accepted;
    } const cases[] = {
        {"no rows", 0, false},
        {"99 whole rows", 594, false},
        {"one float short of 100 rows", 599, false},
        {"100 rows", 600, true},
        {"a float past 100 rows", 601, false},
        {"101 rows", 606, true},
        {"the synthetic series", 6144, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto series = extract_closes(rows_with_closes(c.floats));
        ASSERT_EQ(series.has_value(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(series->closes.size(), c.floats / 6);
            EXPECT_EQ(series->prefix.size(), c.floats / 6 + 1);
        } else {
            EXPECT_EQ(series.error().message(), "flat_ohlcv must contain [ts,open,high,low,close,volume] rows");
        }
    }
}

// prefix[i] is the sum of the first i closes, starting from 0, so it has one entry more than
// closes. Its last entry here is 1 + 2 + ... + 100 = 5050.
TEST(ExtractCloses, SumsClosesInSinglePrecisionIgnoringOtherFields)
{
    const auto series = extract_closes(rows_with_closes(600));
    ASSERT_TRUE(series);
    EXPECT_EQ(series->closes[0], 1.0F);
    EXPECT_EQ(series->closes[99], 100.0F);
    const std::vector<float> head(series->prefix.begin(), series->prefix.begin() + 5);
    EXPECT_EQ(head, (std::vector<float>{0.0F, 1.0F, 3.0F, 6.0F, 10.0F}));
    EXPECT_EQ(series->prefix.back(), 5050.0F);
}

TEST(ExtractCloses, AccumulatesWithSinglePrecisionRounding)
{
    // 2^24 + 1 is not a float: a wider sum would keep the 1s that single precision drops.
    std::vector<float> rows(600, 0.0F);
    rows[4] = 16777216.0F;
    for (std::size_t i = 10; i < rows.size(); i += 6) {
        rows[i] = 1.0F;
    }
    const auto series = extract_closes(rows);
    ASSERT_TRUE(series);
    // Each of the 99 ones is a tie that rounds back to the even 16777216; a sum in double would
    // end at 16777315.
    EXPECT_EQ(series->prefix.back(), 16777216.0F);
}

}  // namespace
}  // namespace vindrel
