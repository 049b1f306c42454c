/*
 * Checks two choices made for a round: how many configs it asks for, and whether a fall back to
 * the CPU is worth a warning. The count comes from an explicit number, else from a workload name,
 * which the options can override. The warning depends on state carried from one call to the next.
 */
#include "pass/round.hpp"

#include <gtest/gtest.h>

namespace vindrel {
namespace {

TEST(WorkloadConfigs, LooksUpTheWholeNameCaseSensitively)
{
    // Names that differ in case, carry a trailing space, are empty or are not known all get 16384,
    // the same count as "medium".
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
    // "heavy" gives 65536, which can't be mistaken for the 16384 an unknown name gets.
    config.compute.workload = "heavy";
    struct Case {
        const char* name;
        RoundOptions options;
        std::uint32_t requested;
    } const cases[] = {
        {"configured workload", {std::nullopt, std::nullopt, Submission::Allowed}, 65536},
        {"workload override", {"light", std::nullopt, Submission::Allowed}, 4096},
        {"count override wins", {"insane", 5, Submission::Allowed}, 5},
        {"zero is passed on", {std::nullopt, 0, Submission::Allowed}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(requested_configs(config, c.options), c.requested);
    }
}

TEST(FallbackWarning, ShowsAReasonOnceUntilItChanges)
{
    // One notice serves all the steps, so their order matters: only the latest reason is
    // remembered, and an earlier one is shown again once another has come between.
    FallbackNotice notice;
    // The newline inside the reason must come out as a space, which keeps the warning on one line.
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

}  // namespace
}  // namespace vindrel
