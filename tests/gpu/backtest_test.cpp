/*
 * Runs evaluate_config() on small price series and checks the record of four floats it returns:
 * profit in percent, number of trades, win rate and final capital. A series is first prepared into
 * closes, prefix and params, and a configuration id then selects the two periods to trade by.
 * Expected results start from a capital of 10000.
 */
#include "gpu/backtest.hpp"

#include <bit>
#include <numeric>

#include <gtest/gtest.h>

#include "support/series_fixture.hpp"

namespace vindrel {
namespace {

using Prepared = testing::PreparedSeries;

Prepared prepare(std::vector<float> closes)
{
    return testing::prepare_series(std::move(closes), 128);
}

// Closes of 100, 101, 102 and so on; whole numbers of this size are exact in float32.
std::vector<float> rising(std::size_t bars)
{
    std::vector<float> closes(bars);
    std::iota(closes.begin(), closes.end(), 100.0F);
    return closes;
}

Record evaluate(const Prepared& p, std::uint32_t id)
{
    return evaluate_config(p.closes, p.prefix, p.params, id);
}

TEST(PeriodsFor, DerivesBothPeriodsFromTheId)
{
    // The rows fit 5 + id % 20 and 30 + id % 50: id 49 gives 5 + 9 = 14 and 30 + 49 = 79. Both
    // cycles meet again after 100 ids, so 100 equals 0.
    struct Case {
        std::uint32_t id, fast, slow;
    } const cases[] = {{0, 5, 30}, {19, 24, 49}, {49, 14, 79}, {99, 24, 79}, {100, 5, 30}, {4294967295U, 20, 75}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(periods_for(c.id).fast, c.fast);
        EXPECT_EQ(periods_for(c.id).slow, c.slow);
    }
}

TEST(EvaluateConfig, TradesTheRisingSeries)
{
    // In the last row the trade opens and closes at the same price, so only the fee on each side
    // counts: 0.998 * 0.998 = 0.996004, hence 9960.04 and -0.3996 percent.
    struct Case {
        const char* name;
        std::size_t bars;
        std::uint32_t id;
        float pnl, trades, win_rate, capital;
    } const cases[] = {
        {"periods 5 and 30 hold to the end", 100, 0, 52.465F, 1.0F, 100.0F, 15246.52F},
        {"periods 24 and 49", 100, 19, 33.023F, 1.0F, 100.0F, 13302.34F},
        {"slow 79 on 80 bars enters on the last bar", 80, 49, -0.3996F, 1.0F, 0.0F, 9960.04F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Record r = evaluate(prepare(rising(c.bars)), c.id);
        EXPECT_NEAR(r[0], c.pnl, 0.001F);
        EXPECT_EQ(r[1], c.trades);
        EXPECT_EQ(r[2], c.win_rate);
        EXPECT_NEAR(r[3], c.capital, 0.01F);
    }
}

TEST(EvaluateConfig, NeverTradesFlatOrShortSeries)
{
    const Record neutral{0.0F, 0.0F, 0.0F, 10000.0F};
    const Prepared constant = prepare(std::vector<float>(100, 100.0F));
    // With 79 bars no id may trade, not even id 0 with its slow period of 30. One bar more is
    // enough for id 49 in the test above.
    const Prepared short_series = prepare(rising(79));
    for (std::uint32_t id = 0; id < 200; ++id) {
        SCOPED_TRACE(id);
        EXPECT_EQ(evaluate(constant, id), neutral);
        EXPECT_EQ(evaluate(short_series, id), neutral);
    }
}

TEST(EvaluateConfig, RepeatsEveryHundredIds)
{
    std::vector<float> wavy(300);
    for (std::size_t i = 0; i < wavy.size(); ++i) {
        // A fixed pattern between 94 and 122 gives uneven prices that are the same on each run.
        wavy[i] = 100.0F + static_cast<float>((i * 37) % 23) - static_cast<float>(i % 7);
    }
    const Prepared p = prepare(wavy);
    for (std::uint32_t id = 0; id < 100; ++id) {
        SCOPED_TRACE(id);
        const Record a = evaluate(p, id);
        const Record b = evaluate(p, id + 100);
        using Bits = std::array<std::uint32_t, 4>;
        // Compares bits, not values, so 0.0 and -0.0 would count as different.
        EXPECT_EQ(std::bit_cast<Bits>(a), std::bit_cast<Bits>(b));
    }
}

TEST(EvaluateConfig, CountsRoundTripsAtAnUnchangedPriceAsLosses)
{
    // Up, down, up again around a flat level: trades happen and the fees make every one a loss.
    std::vector<float> closes(200, 100.0F);
    for (std::size_t i = 40; i < 200; ++i) {
        // The price changes sides every 20 bars: 101 for bars 40 to 59, 99 for 60 to 79, and so
        // on.
        closes[i] = (i / 20) % 2 == 0 ? 101.0F : 99.0F;
    }
    const Record r = evaluate(prepare(closes), 0);
    EXPECT_GT(r[1], 0.0F);
    EXPECT_LT(r[3], 10000.0F);
}

TEST(Kernel, FeeComplementIsTheSingleConstant)
{
    // EXPECT_EQ allows no tolerance: the float32 subtraction must give the very float that 0.998F
    // denotes, so either spelling yields the same results.
    EXPECT_EQ(1.0F - fee, 0.998F);
}

}  // namespace
}  // namespace vindrel
