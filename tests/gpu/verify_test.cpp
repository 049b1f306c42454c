/*
 * Tests the check that compares a grid of records with those of the CPU engine. The tests prepare
 * a price series, let evaluate_configs fill the whole grid, alter chosen floats and hand the
 * result to verify_grid. Records lie flat, so configuration i owns the four floats from index 4 *
 * i. Values are compared by their bits, except that two NaNs count as equal whatever their
 * payloads.
 */
#include "gpu/verify.hpp"

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/cpu/simd.hpp"
#include "gpu/synthetic_series.hpp"
#include "support/float_bits.hpp"
#include "support/series_fixture.hpp"

namespace vindrel {
namespace {

using Prepared = testing::PreparedSeries;

Prepared synthetic(std::uint32_t n_configs)
{
    auto series = extract_closes(generate_flat_ohlcv());
    EXPECT_TRUE(series);
    return testing::prepare_series(std::move(series->closes), n_configs);
}

// The CPU engine's records of the whole grid, as a GPU that computes exactly would return them.
std::vector<float> engine_records(const Prepared& p)
{
    std::vector<float> records(std::size_t{4} * p.params.n_configs);
    evaluate_configs(p.closes, p.prefix, p.params, {.first = 0, .count = p.params.n_configs}, records,
        best_simd_level());
    return records;
}

Status verify(const Prepared& p, const std::vector<float>& records)
{
    return verify_grid(Series{p.closes, p.prefix}, p.params, records);
}

// Adds one to the bit pattern, which gives the neighbour one step further from zero: 0x3f800000
// (1.0F) becomes 0x3f800001. It is the next larger value only for a finite input that is not
// negative.
float next_up(float value)
{
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(value) + 1);
}

// The check computes only the first `distinct_configs` records: every id has the periods of its remainder.
TEST(VerifyGrid, CoversEveryPeriodPairInTheFirstHundredIds)
{
    for (std::uint32_t id = 0; id < 3 * distinct_configs; ++id) {
        const Periods own = periods_for(id);
        const Periods reference = periods_for(id % distinct_configs);
        EXPECT_EQ(own.fast, reference.fast) << id;
        EXPECT_EQ(own.slow, reference.slow) << id;
    }
}

TEST(VerifyGrid, AcceptsTheEnginesOwnRecordsAtEveryGridSize)
{
    // 64 stays below the hundred distinct configurations, 100 meets them exactly, and 101 adds the
    // first id that shares its periods with an earlier one, id 100 with id 0.
    for (const std::uint32_t n_configs : {64U, 100U, 101U, 16384U, 200000U}) {
        SCOPED_TRACE(n_configs);
        const Prepared p = synthetic(n_configs);
        const auto verified = verify(p, engine_records(p));
        EXPECT_TRUE(verified) << render_chain(verified.error());
    }
}

TEST(VerifyGrid, NamesTheFirstConfigurationThatDiffersAndBothValues)
{
    const Prepared p = synthetic(16384);
    const std::vector<float> good = engine_records(p);
    // Id 16000 has remainder 0, so its record has to match the one computed for id 0. Minus zero
    // equals plus zero under ==, so only a comparison of bits can report the last case.
    struct Case {
        const char* name;
        std::uint32_t id;
        std::size_t field;
        float value;
        const char* field_name;
    } const cases[] = {
        {"a final capital one ulp higher, beyond the first hundred", 16000, 3, next_up(good[4 * 16000 + 3]),
            "final_capital"},
        {"a wrong best", 1234, 0, 1e6F, "total_pnl_pct"},
        {"a NaN for a number", 7, 2, std::numeric_limits<float>::quiet_NaN(), "win_rate"},
        {"minus zero for plus zero", 0, 1, -0.0F, "trades"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> records = good;
        // Read before the overwrite, because the message must end with the value the CPU engine
        // gave.
        const float expected = records[4 * c.id + c.field];
        records[4 * c.id + c.field] = c.value;
        records[4 * 16383] += 1.0F;  // a later difference, which the message leaves out
        const auto verified = verify(p, records);
        ASSERT_FALSE(verified);
        const std::string& message = verified.error().message();
        const std::string named
            = "GPU record differs from the CPU engine at configuration " + std::to_string(c.id) + ": " + c.field_name;
        // The space after the field name keeps a longer name with the same beginning from
        // matching.
        EXPECT_TRUE(message.starts_with(named + " ")) << message;
        EXPECT_NE(message.find(testing::bits_on(c.value, "GPU")), std::string::npos) << message;
        EXPECT_TRUE(message.ends_with(testing::bits_on(expected, "CPU"))) << message;
    }
}

TEST(VerifyGrid, CountsAnyTwoNaNsAsEqual)
{
    std::vector<float> closes(200);
    for (std::size_t i = 0; i < closes.size(); ++i) {
        closes[i] = 100.0F + static_cast<float>(i);
    }
    closes.back() = std::numeric_limits<float>::quiet_NaN();  // every position is forced closed at a NaN price
    const Prepared p = testing::prepare_series(closes, 300);
    std::vector<float> records = engine_records(p);
    std::size_t nans = 0;
    for (float& value : records) {
        // Only a NaN differs from itself.
        if (value != value) {
            // The NaNs take five different bit patterns in turn, 0xffc00000 to 0xffc00004; the
            // eighth one found (nans is 7) becomes 0xffc00002. A plain comparison of bits would
            // therefore reject these records.
            value = std::bit_cast<float>(0xffc00000U + static_cast<std::uint32_t>(nans++ % 5));
        }
    }
    // Without a NaN in the records the acceptance below would prove nothing.
    ASSERT_GT(nans, 0U) << "the series should give NaN records";
    const auto verified = verify(p, records);
    EXPECT_TRUE(verified) << render_chain(verified.error());
}

}  // namespace
}  // namespace vindrel
