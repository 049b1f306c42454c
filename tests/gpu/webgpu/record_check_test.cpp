// Every GPU record is checked against the CPU engine before a round reports it: a read-back that returns one
// wrong record, even one no report line shows, gives a CPU round whose reason names the record.
#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/backtest.hpp"
#include "gpu/result.hpp"
#include "gpu/run_bench.hpp"
#include "gpu/synthetic_series.hpp"
#include "gpu/webgpu/fake_webgpu.hpp"
#include "gpu/webgpu/gpu_device.hpp"
#include "gpu/webgpu/runner.hpp"
#include "pass/report.hpp"
#include "support/float_bits.hpp"

namespace vindrel {
namespace {

using testing::FakeWebGpu;
using testing::real_webgpu;
using testing::run_to_completion;
using testing::synthetic_series;

using RecordCheck = testing::VulkanDeviceTest;

constexpr std::uint32_t grid = 16384;

// The report lines a round prints for `best`, the only place its numbers show.
std::string report_of(const BestResult& best)
{
    BenchResult result;
    result.best = best;
    return report_text(result, CpuSnapshot{});
}

TEST_F(RecordCheck, ACorruptedRecordGivesACpuRoundNamingIt)
{
    const Series& series = synthetic_series();
    const Params params = grid_params(static_cast<std::uint32_t>(series.closes.size()), grid);
    const std::uint32_t id = 4321;  // not the best: its record appears in no report line
    const Record truth = evaluate_config(series.closes, series.prefix, params, id);
    struct Case {
        const char* name;
        std::size_t field;
        float corrupted;
        bool report_changes;
    } const cases[] = {
        {"a wrong best", 0, 1e4F, true},
        {"one ulp more final capital", 3, std::bit_cast<float>(std::bit_cast<std::uint32_t>(truth[3]) + 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWebGpu fake(real_webgpu());
        std::vector<float> returned;
        fake.overrides.wgpuBufferGetConstMappedRange
            = [&](WGPUBuffer buffer, std::size_t offset, std::size_t size) -> const void* {
            const void* real = fake.real.wgpuBufferGetConstMappedRange(buffer, offset, size);
            const auto* mapped = static_cast<const float*>(real);
            if (mapped == nullptr) {
                return nullptr;
            }
            returned.assign(mapped, mapped + size / sizeof(float));
            returned[std::size_t{4} * id + c.field] = c.corrupted;
            return returned.data();
        };

        const auto round = run_to_completion(run_bench(Result<WebGpuApi>(fake.table), generate_flat_ohlcv(), grid, std::nullopt, CpuFallback::Allowed));
        ASSERT_TRUE(round) << render_chain(round.error());
        ASSERT_TRUE(round->result);
        EXPECT_EQ(round->result->mode, cpu_mode_id);
        EXPECT_FALSE(round->result->adapter.supported);
        const std::string& reason = round->result->adapter.description;
        EXPECT_TRUE(reason.starts_with(std::string(fallback_prefix)
            + "GPU record differs from the CPU engine at configuration " + std::to_string(id) + ": "))
            << reason;
        EXPECT_NE(reason.find(testing::bits_on(c.corrupted, "GPU")), std::string::npos) << reason;
        EXPECT_TRUE(reason.ends_with(testing::bits_on(truth[c.field], "CPU"))) << reason;

        // What the round would have reported from the corrupted read-back, had nothing checked it.
        ASSERT_EQ(returned.size(), std::size_t{4} * grid);
        std::vector<float> correct = returned;
        correct[std::size_t{4} * id + c.field] = truth[c.field];
        EXPECT_EQ(report_of(summarize_grid(returned, grid)) != report_of(summarize_grid(correct, grid)),
            c.report_changes);
    }
}

}  // namespace
}  // namespace vindrel
