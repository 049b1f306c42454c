/*
 * Tests the pieces around a compute round: how many configurations it gets, when the warning about
 * falling back to the CPU is shown, and whether the loop runs or skips a round at a given CPU
 * usage. The first two are plain function calls; the loop tests run the real coroutine once with a
 * made-up usage probe and judge it by what it printed.
 */
#include "main/round.hpp"

#include <cmath>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "main/dispatch.hpp"

namespace vindrel {
namespace {

// A name that is not matched exactly gets 16384, the same count as medium, rather than an error. A
// capital letter or a trailing blank is enough to miss.
TEST(WorkloadConfigs, LooksUpTheWholeNameCaseSensitively)
{
    struct Case {
        const char* name;
        std::uint32_t configs;
    } const cases[] = {
        {"light", 4096}, {"medium", 16384}, {"heavy", 65536}, {"insane", 200000},
        {"Heavy", 16384}, {"heavy ", 16384}, {"", 16384}, {"extreme", 16384},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(workload_configs(c.name), c.configs);
    }
}

TEST(RequestedConfigs, TakesTheOverrideUnchanged)
{
    AppConfig config;
    config.compute.workload = "heavy";
    struct Case {
        const char* name;
        RoundOptions options;
        // A count given directly beats a workload name, so insane with 5 gives 5 and not 200000.
        // Zero counts as given and does not fall back to the configured workload.
        std::uint32_t requested;
    } const cases[] = {
        {"configured workload", {std::nullopt, std::nullopt, Submission::Allowed, {}}, 65536},
        {"workload override", {"light", std::nullopt, Submission::Allowed, {}}, 4096},
        {"count override wins", {"insane", 5, Submission::Allowed, {}}, 5},
        {"zero is passed on", {std::nullopt, 0, Submission::Allowed, {}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(requested_configs(config, c.options), c.requested);
    }
}

// The steps share one notice and depend on their order. It remembers the latest reason and not all
// earlier ones, so the first reason is shown again after another came between. The line break
// inside the error becomes a blank, which keeps the warning on one line.
TEST(FallbackWarning, ShowsAReasonOnceUntilItChanges)
{
    FallbackNotice notice;
    const Error no_adapter{{"no native GPU adapter available", "no Vulkan driver\nfound"}};
    const Error no_device{{"request_device failed", "out of memory"}};
    struct Step {
        const char* name;
        const Error& error;
        std::optional<std::string> line;
    } const steps[] = {
        {"first fallback",
            no_adapter,
            "warning: GPU unavailable, this round runs on the CPU: no native GPU adapter available: no Vulkan driver "
            "found\n"},
        {"same reason again", no_adapter, std::nullopt},
        {"a new reason",
            no_device,
            "warning: GPU unavailable, this round runs on the CPU: request_device failed: out of memory\n"},
        {"the first reason once more",
            no_adapter,
            "warning: GPU unavailable, this round runs on the CPU: no native GPU adapter available: no Vulkan driver "
            "found\n"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(fallback_warning(notice, step.error), step.line);
    }
}

// Runs `run_loop` with `once` to completion on a fresh runtime and returns what it printed.
struct LoopOutcome {
    Status status;
    std::string out;
    // Counts the calls of the usage probe, to show that one pass of the loop measures once.
    int probes = 0;
};

LoopOutcome run_loop_once(const AppConfig& config, float usage)
{
    asio::thread_pool workers(1);
    asio::io_context main_loop;
    LoopOutcome outcome;
    ::testing::internal::CaptureStdout();
    // The coroutine and its completion handler refer to locals of this function, which is sound
    // because run() below returns before they go out of scope.
    asio::co_spawn(main_loop,
        run_loop(config, RunCommand{true}, workers.get_executor(),
            [&] {
                ++outcome.probes;
                return usage;
            },
            {}),
        [&](std::exception_ptr, Status status) { outcome.status = std::move(status); });
    main_loop.run();
    outcome.out = ::testing::internal::GetCapturedStdout();
    // The pool is joined before the result is returned, so no worker outlives the case that
    // started it.
    workers.join();
    return outcome;
}

TEST(RunLoop, GatesOnStrictlyGreaterUsage)
{
    // The gate is usage > max, so equal values run. A comparison with NaN is false on either side,
    // which means a NaN never causes a skip.
    struct Case {
        const char* name;
        float usage;
        float max;
        bool runs;
    } const cases[] = {
        {"below the threshold runs", 10.0F, 50.0F, true},
        {"equal runs", 50.0F, 50.0F, true},
        {"above skips", 73.4F, 50.0F, false},
        {"a threshold of 100 never skips", 100.0F, 100.0F, true},
        {"a negative threshold always skips", 0.0F, -1.0F, false},
        {"a NaN threshold never skips", 99.0F, std::nanf(""), true},
        {"a NaN usage never skips", std::nanf(""), 50.0F, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppConfig config;
        // With submission off, a round that runs ends in the line "submit: skipped", which is used
        // below to see that it got to its end.
        config.api.submit = false;
        config.compute.max_cpu_pct = c.max;
        const LoopOutcome outcome = run_loop_once(config, c.usage);
        ASSERT_TRUE(outcome.status) << render_chain(outcome.status.error());
        EXPECT_EQ(outcome.probes, 1);
        if (c.runs) {
            EXPECT_TRUE(outcome.out.starts_with("Vindrel Native bench\n")) << outcome.out;
            EXPECT_TRUE(outcome.out.ends_with("  submit: skipped\n")) << outcome.out;
        } else {
            // The skip line must be the whole output, which shows that no part of a round was
            // printed.
            EXPECT_EQ(outcome.out, skip_line(c.usage, c.max));
        }
    }
}

}  // namespace
}  // namespace vindrel
