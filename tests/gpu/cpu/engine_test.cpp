/*
 * Checks the CPU run of the grid benchmark from the outside: how it bounds the number of
 * configurations, what it reports about engine and adapter, which record it names best and how it
 * fails. Three of the tests feed it generated candles. The best record is compared with one
 * rebuilt here, by scoring the same ids one at a time with the scalar kernel and summarising the
 * records.
 */
#include "gpu/cpu/engine.hpp"

#include <gtest/gtest.h>

#include "gpu/backtest.hpp"
#include "gpu/series.hpp"
#include "gpu/synthetic_series.hpp"

namespace vindrel {
namespace {

TEST(RunCpuBench, ClampsTheGridTo64Through8192)
{
    const auto rows = generate_flat_ohlcv();
    struct Case {
        // Zero is not refused but raised to 64, just like 63; 65 passes as it is, and 16384 is cut
        // to 8192.
        std::uint32_t requested, tested;
    } const cases[] = {{0, 64}, {63, 64}, {64, 64}, {65, 65}, {8192, 8192}, {16384, 8192}, {200000, 8192}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        const auto result = run_cpu_bench(rows, c.requested, "reason");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->configs_tested, c.tested);
        EXPECT_GT(result->elapsed_sec, 0.0);
        // The rate must divide the clamped count: a request for 16384 counts 8192 configurations
        // over the elapsed time.
        EXPECT_EQ(result->configs_per_sec, c.tested / result->elapsed_sec);
    }
}

TEST(RunCpuBench, MarksTheResultAsACpuFallback)
{
    const auto rows = generate_flat_ohlcv();
    const auto result = run_cpu_bench(rows, 16384, "WebGPU unavailable: no adapter");
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->success);
    EXPECT_EQ(result->engine, cpu_engine_id);
    EXPECT_EQ(result->mode, "cpu_fallback_native");
    EXPECT_EQ(result->shader, "sma_prefix_parallel_v1_cpu_mirror");
    EXPECT_EQ(result->bars, 1024U);
    EXPECT_EQ(result->workgroup_size, 0U);
    EXPECT_FALSE(result->adapter.supported);
    EXPECT_EQ(result->adapter.vendor, "");
    EXPECT_EQ(result->adapter.architecture, "");
    EXPECT_EQ(result->adapter.device, "CPU fallback");
    EXPECT_EQ(result->adapter.description, "WebGPU unavailable: no adapter");
    EXPECT_LT(result->best.config_id, 100U);
}

TEST(RunCpuBench, ReportsTheKernelsBestRecord)
{
    const auto rows = generate_flat_ohlcv();
    const auto series = extract_closes(rows);
    ASSERT_TRUE(series);
    const auto result = run_cpu_bench(rows, 300, "reason");
    ASSERT_TRUE(result);
    // 300 lies between 64 and 8192, so the run is not clamped and both sides score ids 0 to 299.
    const Params params = grid_params(1024, 300);
    std::vector<float> records;
    for (std::uint32_t id = 0; id < 300; ++id) {
        const Record r = evaluate_config(series->closes, series->prefix, params, id);
        records.insert(records.end(), r.begin(), r.end());
    }
    const BestResult expected = summarize_grid(records, 300);
    EXPECT_EQ(result->best.config_id, expected.config_id);
    EXPECT_EQ(result->best.pnl_pct, expected.pnl_pct);
    EXPECT_EQ(result->best.trades_count, expected.trades_count);
    EXPECT_EQ(result->best.win_rate, expected.win_rate);
    EXPECT_EQ(result->best.final_capital, expected.final_capital);
    EXPECT_EQ(result->best.total_trades_scanned, expected.total_trades_scanned);
}

TEST(RunCpuBench, PassesTheShapeErrorOnUnchanged)
{
    // 594 floats are 99 whole rows of six, so no partial row is involved in this refusal.
    const std::vector<float> rows(594, 1.0F);
    const auto result = run_cpu_bench(rows, 64, "reason");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "flat_ohlcv must contain [ts,open,high,low,close,volume] rows");
}

}  // namespace
}  // namespace vindrel
