#include "gpu/cpu/simd.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "gpu/backtest.hpp"
#include "gpu/cpu/engine.hpp"
#include "gpu/series.hpp"
#include "gpu/synthetic_series.hpp"
#include "support/series_fixture.hpp"

namespace vindrel {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

using Prepared = testing::PreparedSeries;

Prepared prepare(std::vector<float> closes)
{
    return testing::prepare_series(std::move(closes), max_cpu_grid);
}

Prepared synthetic()
{
    auto series = extract_closes(generate_flat_ohlcv());
    EXPECT_TRUE(series);
    return prepare(std::move(series->closes));
}

template <typename Shape>
std::vector<float> bars(std::size_t n, Shape shape)
{
    std::vector<float> closes(n);
    for (std::size_t i = 0; i < n; ++i) {
        closes[i] = shape(static_cast<float>(i));
    }
    return closes;
}

// A price that swings through several crossings of every period pair.
float wave(float t)
{
    return 100.0F + 20.0F * std::sin(t / 6.0F) + 7.0F * std::sin(t / 2.3F);
}

// Uniform pseudo-random numbers in [0, 1), the same on every run.
struct Uniform {
    std::uint32_t state = 12345;

    float next()
    {
        state = state * 1664525U + 1013904223U;
        return static_cast<float>(state >> 8) * 0x1p-24F;
    }
};

// Prices spread over nine decades, so sums lose different low bits at every step.
std::vector<float> wild(std::size_t n)
{
    Uniform u;
    return bars(n, [&](float) { return std::pow(10.0F, u.next() * 9.0F - 3.0F); });
}

// Prices within level × (1 ± spread / 2): the averages lie a few roundings apart.
std::vector<float> jitter(std::size_t n, float level, float spread)
{
    Uniform u;
    return bars(n, [&](float) { return level * (1.0F + (u.next() - 0.5F) * spread); });
}

std::vector<float> with(std::vector<float> closes, std::initializer_list<std::pair<std::size_t, float>> changes)
{
    for (const auto& [at, value] : changes) {
        closes[at] = value;
    }
    return closes;
}

std::vector<float> simd_records(const Prepared& p, ConfigRange ids, SimdLevel level)
{
    std::vector<float> records(std::size_t{4} * ids.count, -1.0F);
    evaluate_configs(p.closes, p.prefix, p.params, ids, records, level);
    return records;
}

// Compares every float of every record as bits and names the first record that differs.
void expect_same_bits(const Prepared& p, ConfigRange ids, SimdLevel level)
{
    const std::vector<float> records = simd_records(p, ids, level);
    for (std::uint32_t k = 0; k < ids.count; ++k) {
        const std::uint32_t id = ids.first + k;
        const Record expected = evaluate_config(p.closes, p.prefix, p.params, id);
        for (std::size_t field = 0; field < 4; ++field) {
            const float got = records[4 * k + field];
            if (std::bit_cast<std::uint32_t>(got) != std::bit_cast<std::uint32_t>(expected[field])) {
                ADD_FAILURE() << "config " << id << " field " << field << ": scalar " << expected[field] << " (0x"
                              << std::hex << std::bit_cast<std::uint32_t>(expected[field]) << "), vectorised " << got
                              << " (0x" << std::bit_cast<std::uint32_t>(got) << std::dec << ")";
                return;
            }
        }
    }
}

class SimdEngine : public ::testing::TestWithParam<SimdLevel> {
protected:
    void SetUp() override
    {
        if (!simd_level_supported(GetParam())) {
            GTEST_SKIP() << "this CPU cannot run " << simd_level_name(GetParam());
        }
    }
};

TEST_P(SimdEngine, MatchesTheScalarKernelOnTheSyntheticGrid)
{
    const Prepared p = synthetic();
    expect_same_bits(p, {0, max_cpu_grid}, GetParam());
}

TEST_P(SimdEngine, MatchesTheScalarKernelOnHostileSeries)
{
    const float tiny = std::numeric_limits<float>::denorm_min();
    const float huge = std::numeric_limits<float>::max();
    struct Case {
        const char* name;
        std::vector<float> closes;
    } const cases[] = {
        {"constant, 100 bars", std::vector<float>(100, 100.0F)},
        {"0.1 with a jitter of 1e-6, where rounding decides the crossings", jitter(200, 0.1F, 1e-6F)},
        {"0.1 with a jitter of 1e-3", jitter(200, 0.1F, 1e-3F)},
        {"strictly rising, 100 bars", bars(100, [](float t) { return 100.0F + t; })},
        {"strictly rising, 80 bars", bars(80, [](float t) { return 100.0F + t; })},
        {"strictly falling, 100 bars", bars(100, [](float t) { return 200.0F - t; })},
        {"a wave, 100 bars", bars(100, wave)},
        {"a wave, 80 bars", bars(80, wave)},
        {"a wave with zero closes", with(bars(100, wave), {{35, 0.0F}, {52, 0.0F}, {53, 0.0F}, {99, 0.0F}})},
        {"around zero, so closes turn negative", bars(100, [](float t) { return 30.0F * std::sin(t / 5.0F); })},
        {"a wave with NaN closes", with(bars(100, wave), {{40, nan}, {90, nan}})},
        {"a wave whose last close is NaN", with(bars(100, wave), {{99, nan}})},
        {"a wave whose first close is NaN", with(bars(100, wave), {{0, nan}})},
        {"a wave with infinite closes", with(bars(100, wave), {{45, inf}, {70, -inf}})},
        {"subnormal prices", bars(100, [&](float t) { return tiny * (200.0F + 50.0F * std::sin(t / 4.0F)); })},
        {"prices near the float maximum",
            bars(100, [&](float t) { return huge * (0.5F + 0.3F * std::sin(t / 4.0F)); })},
        {"prices over nine decades", wild(100)},
        {"prices over nine decades, 1024 bars", wild(1024)},
        {"79 bars, too short to trade", bars(79, wave)},
        {"no bars", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_same_bits(prepare(c.closes), {0, 200}, GetParam());
    }
}

// A random walk from `start` whose every step is -1, 0 or +1 times `step`: sums of such prices are often exact,
// so the two averages tie, or lie a rounding apart, again and again.
std::vector<float> quantised_walk(std::size_t n, float start, float step)
{
    Uniform u;
    float price = start;
    return bars(n, [&](float) {
        price += step * std::floor(u.next() * 3.0F - 1.0F + 0.5F);
        return price;
    });
}

// A random walk of whole ulps: each step moves the price to a neighbouring float or keeps it.
std::vector<float> ulp_walk(std::size_t n, float start)
{
    Uniform u;
    auto bits = std::bit_cast<std::uint32_t>(start);
    return bars(n, [&](float) {
        bits += static_cast<std::uint32_t>(static_cast<std::int32_t>(u.next() * 3.0F) - 1);
        return std::bit_cast<float>(bits);
    });
}

// Closes that zigzag put an average over an odd number of bars above and below the slow one in turn, so some
// lane of every vector fills on every bar and the logs of the fills fill up, again and again over 2500 bars.
TEST_P(SimdEngine, KeepsEveryFillWhenLanesFillOnEveryBar)
{
    const auto zigzag = [](float t) { return std::fmod(t, 2.0F) == 0.0F ? 90.0F : 110.0F; };
    expect_same_bits(prepare(bars(2500, zigzag)), {0, max_cpu_grid}, GetParam());
}

// The crossing is decided without dividing only where the averages lie clearly apart; these series keep them
// tied or a rounding apart, so a decision taken on a too narrow margin shows up as a wrong fill.
TEST_P(SimdEngine, MatchesTheScalarKernelOnNearTies)
{
    Uniform u;
    struct Case {
        const char* name;
        std::vector<float> closes;
    } const cases[] = {
        {"whole-number closes", bars(1024, [&](float) { return std::floor(95.0F + u.next() * 11.0F); })},
        {"a walk in steps of 0.25", quantised_walk(1024, 100.0F, 0.25F)},
        {"a walk in steps of 0.25 over 2500 bars, replayed in several blocks", quantised_walk(2500, 100.0F, 0.25F)},
        {"a walk in steps of 2^-20", quantised_walk(1024, 1.0F, 0x1p-20F)},
        {"closes of 1, 2 and 3", bars(1024, [&](float) { return std::floor(1.0F + u.next() * 3.0F); })},
        {"a walk in ulps around 100", ulp_walk(1024, 100.0F)},
        {"a walk in ulps around 1", ulp_walk(1024, 1.0F)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_same_bits(prepare(c.closes), {0, max_cpu_grid}, GetParam());
    }
}

// Without a fee a trade that sells at its entry price, or a few ulps away from it, returns exactly nothing or
// a rounding either side of it; its win is decided without dividing, so a wrong boundary shows up in the wins.
TEST_P(SimdEngine, CountsTheWinsOfTradesThatBreakEven)
{
    Uniform u;
    struct Case {
        const char* name;
        std::vector<float> closes;
    } const cases[] = {
        {"closes of 1, 2 and 3", bars(1024, [&](float) { return std::floor(1.0F + u.next() * 3.0F); })},
        {"a walk in ulps around 100", ulp_walk(1024, 100.0F)},
        {"a walk in ulps around 1", ulp_walk(1024, 1.0F)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Prepared p = prepare(c.closes);
        p.params.fee = 0.0F;
        expect_same_bits(p, {0, max_cpu_grid}, GetParam());
    }
}

TEST_P(SimdEngine, FollowsTheCapitalAndFeeOfTheParams)
{
    struct Case {
        const char* name;
        float capital;
        float fee;
    } const cases[] = {
        {"no fee", 10000.0F, 0.0F},
        {"a large fee on a small capital", 3.5F, 0.0375F},
        {"a fee above the whole price", 10000.0F, 1.5F},
        {"no capital", 0.0F, 0.002F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Prepared p = prepare(bars(150, wave));
        p.params.capital_initial = c.capital;
        p.params.fee = c.fee;
        expect_same_bits(p, {0, 100}, GetParam());
    }
}

TEST_P(SimdEngine, EvaluatesAnyRangeOfIds)
{
    const Prepared p = prepare(bars(120, wave));
    struct Case {
        const char* name;
        ConfigRange ids;
    } const cases[] = {
        {"nothing", {0, 0}},
        {"one id", {7, 1}},
        {"fewer ids than lanes", {13, 3}},
        {"a range that ends inside a vector", {37, 301}},
        {"the last ids, whose spare lanes would wrap past the largest id", {4294967295U - 40, 41}},
        {"ids that wrap past the largest, so that vectors of a class differ", {4294967295U - 499, 1000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_same_bits(p, c.ids, GetParam());
    }
}

// One page of closes between two pages that may not be touched: a read just outside the series faults.
struct GuardedCloses {
    std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* mapping = mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

    GuardedCloses()
    {
        EXPECT_NE(mapping, MAP_FAILED);
        auto* base = static_cast<char*>(mapping);
        EXPECT_EQ(mprotect(base, page, PROT_NONE), 0);
        EXPECT_EQ(mprotect(base + 2 * page, page, PROT_NONE), 0);
    }
    ~GuardedCloses() { munmap(mapping, 3 * page); }
    GuardedCloses(const GuardedCloses&) = delete;
    GuardedCloses& operator=(const GuardedCloses&) = delete;

    std::span<float> closes()
    {
        return {reinterpret_cast<float*>(static_cast<char*>(mapping) + page), page / sizeof(float)};
    }
};

// Whole rows of the classes of ids, and the full grid, whose last, partial row leaves vectors that wrap
// differently to share a group.
TEST_P(SimdEngine, ReadsNoCloseOutsideTheSeries)
{
    GuardedCloses guarded;
    const Prepared p = prepare(bars(guarded.closes().size(), wave));
    std::copy(p.closes.begin(), p.closes.end(), guarded.closes().begin());
    for (const ConfigRange ids : {ConfigRange{0, 1000}, ConfigRange{0, max_cpu_grid}}) {
        SCOPED_TRACE(ids.count);
        std::vector<float> records(std::size_t{4} * ids.count);
        evaluate_configs(guarded.closes(), p.prefix, p.params, ids, records, GetParam());
        std::vector<float> unguarded(records.size());
        evaluate_configs(p.closes, p.prefix, p.params, ids, unguarded, GetParam());
        EXPECT_EQ(records, unguarded);
    }
}

TEST_P(SimdEngine, WritesOnlyTheRecordsOfTheRange)
{
    const Prepared p = synthetic();
    std::vector<float> records(4 * 21 + 4, -7.0F);
    evaluate_configs(p.closes, p.prefix, p.params, {5, 21}, std::span(records).first(4 * 21), GetParam());
    for (std::size_t k = 4 * 21; k < records.size(); ++k) {
        EXPECT_EQ(records[k], -7.0F);
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, SimdEngine, ::testing::Values(SimdLevel::sse2, SimdLevel::avx2, SimdLevel::avx512),
    [](const ::testing::TestParamInfo<SimdLevel>& info) { return std::string(simd_level_name(info.param)); });

// Products must be rounded before they are added: the build turns contraction into fused multiply-add off,
// and the scalar mirror relies on that to round every operation as the kernel does. Compiled for a CPU with
// FMA and contraction allowed, this sum would come out as 2^-24.
[[gnu::noinline]] float multiply_add(float a, float b, float c)
{
    return a * b + c;
}

TEST(FloatContraction, ProductsAreRoundedBeforeTheSum)
{
    // (1 + 2^-12)^2 = 1 + 2^-11 + 2^-24 exactly; rounding the product drops the 2^-24, a fused one keeps it.
    volatile float a = 1.0F + 0x1p-12F;
    volatile float c = -(1.0F + 0x1p-11F);
    ASSERT_EQ(std::fma(a, a, c), 0x1p-24F);
    EXPECT_EQ(multiply_add(a, a, c), 0.0F);
}

}  // namespace
}  // namespace vindrel
