/*
 * Pins the generated price series down to its bits. Some tests compare it with fixed values and
 * with rules that hold for each bar; the last one recomputes the closes step by step, rounding
 * after each operation, and demands identical bits. A change to the generator's constants, order
 * of operations or compiler flags for floating point can therefore fail here even if the prices
 * look the same.
 */
#include "gpu/synthetic_series.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

namespace vindrel {
namespace {

struct Bar {
    float ts, open, high, low, close, volume;
};

// Reads six consecutive floats without a bounds check, so i must be below rows.size() / 6.
Bar bar(const std::vector<float>& rows, std::size_t i)
{
    return {rows[6 * i], rows[6 * i + 1], rows[6 * i + 2], rows[6 * i + 3], rows[6 * i + 4], rows[6 * i + 5]};
}

TEST(GenerateFlatOhlcv, HoldsExactly1024WholeBars)
{
    const auto rows = generate_flat_ohlcv();
    ASSERT_EQ(rows.size(), 6144U);
    EXPECT_EQ(rows.capacity(), 6144U);
}

TEST(GenerateFlatOhlcv, StartsWithTheKnownBars)
{
    const auto rows = generate_flat_ohlcv();
    const Bar first = bar(rows, 0);
    EXPECT_EQ(first.ts, 0.0F);
    EXPECT_EQ(first.open, 100.0F);
    // Widening a float to double is exact, so these literals spell out the one float expected and
    // leave no tolerance.
    EXPECT_EQ(static_cast<double>(first.close), 100.12303924560547);
    EXPECT_EQ(static_cast<double>(first.high), 100.32328033447266);
    EXPECT_EQ(static_cast<double>(first.low), 99.80000305175781);
    EXPECT_EQ(first.volume, 1133.0F);

    const float volumes[] = {1136.0F, 1391.0F, 1274.0F};
    for (std::size_t i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bar(rows, i).volume, volumes[i - 1]);
        EXPECT_EQ(bar(rows, i).open, bar(rows, i - 1).close);
    }
}

TEST(GenerateFlatOhlcv, KeepsEveryBarConsistent)
{
    const auto rows = generate_flat_ohlcv();
    for (std::size_t i = 0; i < synthetic_bars; ++i) {
        SCOPED_TRACE(i);
        const Bar b = bar(rows, i);
        EXPECT_EQ(b.ts, static_cast<float>(i));
        EXPECT_LE(b.low, b.open);
        EXPECT_LE(b.open, b.high);
        EXPECT_LE(b.low, b.close);
        EXPECT_LE(b.close, b.high);
        EXPECT_GE(b.close, 1.0F);
        EXPECT_GE(b.volume, 900.0F);
        EXPECT_LE(b.volume, 1399.0F);
        if (i > 0) {
            EXPECT_EQ(b.open, bar(rows, i - 1).close);
        }
    }
}

TEST(GenerateFlatOhlcv, IsTheSameEveryTime)
{
    const auto first = generate_flat_ohlcv();
    const auto second = generate_flat_ohlcv();
    // Comparing bytes is stricter than comparing floats: it would tell 0.0 from -0.0 as well.
    EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(float)), 0);
}

// Every product below is stored before it is added, so the compiler cannot fuse a multiply into the
// following add here; a generator built with contraction would differ in some close.
float rounded(float value)
{
    volatile float stored = value;
    return stored;
}

TEST(GenerateFlatOhlcv, RoundsEveryOperationOnItsOwn)
{
    const auto rows = generate_flat_ohlcv();
    std::uint32_t state = 0x5EED2026U;
    float prev = 100.0F;
    for (std::uint32_t j = 0; j < synthetic_bars; ++j) {
        // The unsigned product and sum wrap modulo 2^32 by definition. The state advances before
        // it is used, so bar 0 draws from the seed's successor, not from the seed.
        state = state * 1664525U + 1013904223U;
        // Scales the state to between 0 and 1, centres it on zero and shrinks it, which gives
        // noise between -0.0035 and 0.0035.
        const float noise = rounded(rounded(rounded(static_cast<float>(state) * 0x1p-32F) + -0.5F) * 0.007F);
        const auto t = static_cast<float>(j);
        const float a = std::sin(rounded(t / 37.0F));
        const float b = std::sin(rounded(t / 113.0F));
        const float drift = rounded(rounded(b * 0.0012F) + rounded(a * 0.0018F));
        // The order matters: drift is added to 1 before the noise, and the previous close
        // multiplies last. Another grouping is equal in algebra but can round to a different
        // float.
        float close = rounded(rounded(rounded(drift + 1.0F) + noise) * prev);
        close = close > 1.0F ? close : 1.0F;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(bar(rows, j).close), std::bit_cast<std::uint32_t>(close)) << "bar " << j;
        // Carries the floored close into the next bar, so one differing bit would spread to later
        // bars; ASSERT stops at the first.
        prev = close;
    }
}

}  // namespace
}  // namespace vindrel
