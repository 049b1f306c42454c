/*
 * Checks how a grid of backtest records is reduced to one best result, and how a measured time
 * span becomes a rate. A grid is a flat list of floats, four to a record, and a record's position
 * in the list is its configuration id. The tests build such lists by hand and pass them to
 * summarize_grid with the number of records to read. The rate is tested apart from the grid, from
 * a table of spans.
 */
#include "gpu/result.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "gpu/backtest.hpp"

namespace vindrel {
namespace {

constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_value = std::numeric_limits<float>::infinity();

// Lays each record out as pnl, trades, win rate, final capital. Trades and win rate are the same
// in each record, so a test can check them whichever id wins.
std::vector<float> records_with_pnl(std::initializer_list<float> pnls)
{
    std::vector<float> records;
    for (const float pnl : pnls) {
        records.insert(records.end(), {pnl, 2.0F, 50.0F, 10000.0F + pnl});
    }
    return records;
}

TEST(SummarizeGrid, PicksTheLowestIdOfTheGreatestFinitePnl)
{
    struct Case {
        const char* name;
        std::vector<float> records;
        std::uint32_t best;
    } const cases[] = {
        {"plain maximum", records_with_pnl({1.0F, 3.0F, 2.0F}), 1},
        {"tie keeps the lower id", records_with_pnl({0.0F, 0.0F, 0.0F, 7.0F, 0.0F, 0.0F, 0.0F, 7.0F}), 3},
        {"all losing picks the smallest loss", records_with_pnl({-5.0F, -0.5F, -3.0F}), 1},
        {"NaN and infinities never win", records_with_pnl({nan_value, inf_value, -1.0F, -inf_value}), 2},
        {"nothing finite leaves id 0", records_with_pnl({nan_value, inf_value}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto count = static_cast<std::uint32_t>(c.records.size() / 4);
        const BestResult best = summarize_grid(c.records, count);
        EXPECT_EQ(best.config_id, c.best);
        EXPECT_EQ(best.fast_period, periods_for(c.best).fast);
        EXPECT_EQ(best.slow_period, periods_for(c.best).slow);
        // NaN compares unequal even to itself, so a winner whose pnl is NaN, as when nothing is
        // finite and id 0 stays, is matched by isnan and kept out of the equality check below.
        EXPECT_EQ(std::isnan(best.pnl_pct), std::isnan(c.records[4 * c.best]));
        if (!std::isnan(best.pnl_pct)) {
            EXPECT_EQ(best.pnl_pct, c.records[4 * c.best]);
        }
        EXPECT_EQ(best.win_rate, 50.0F);
        EXPECT_EQ(best.trades_count, 2.0F);
    }
}

TEST(SummarizeGrid, CountsTheTradesOfTheWholeGrid)
{
    std::vector<float> records;
    for (int i = 0; i < 64; ++i) {
        records.insert(records.end(), {static_cast<float>(i % 5), 2.0F, 100.0F, 1.0F});
    }
    EXPECT_EQ(summarize_grid(records, 64).total_trades_scanned, 128.0F);
}

TEST(SummarizeGrid, ReadsMissingRecordsAsZero)
{
    // One record is given for a count of three, so ids 1 and 2 read as zeros. Their pnl of 0 beats
    // -1, and id 1 wins as the lower of the two; the trades add up to 1 + 0 + 0.
    const std::vector<float> records{-1.0F, 1.0F, 0.0F, 9.0F};
    const BestResult best = summarize_grid(records, 3);
    EXPECT_EQ(best.config_id, 1U);
    EXPECT_EQ(best.pnl_pct, 0.0F);
    EXPECT_EQ(best.final_capital, 0.0F);
    EXPECT_EQ(best.total_trades_scanned, 1.0F);
}

// Spans under one microsecond, negative ones included, count as one microsecond, so the rate never
// divides by zero: 8192 / 0.000001 is 8192000000.
TEST(Throughput, FloorsTheMeasuredSpan)
{
    using std::chrono::nanoseconds;
    struct Case {
        const char* name;
        nanoseconds measured;
        double elapsed;
        double rate;
    } const cases[] = {
        {"no time at all", nanoseconds(0), 0.000001, 8192000000.0},
        {"a clock running backwards", nanoseconds(-5), 0.000001, 8192000000.0},
        {"below the floor", nanoseconds(999), 0.000001, 8192000000.0},
        {"a second and a half", nanoseconds(1500000000), 1.5, 8192.0 / 1.5},
        {"whole seconds plus nanoseconds", nanoseconds(2000000250), 2.0 + 250.0 / 1e9, 8192.0 / (2.0 + 250.0 / 1e9)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Throughput t = throughput(8192, c.measured);
        EXPECT_EQ(t.elapsed_sec, c.elapsed);
        EXPECT_EQ(t.configs_per_sec, c.rate);
    }
}

}  // namespace
}  // namespace vindrel
