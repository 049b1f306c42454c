/*
 * Checks the description of the host's processors and memory, the parsers of the kernel's text it
 * rests on, and the CPU usage worked out between two readings of tick counters. Nearly all input
 * is fixed text or numbers; capture_cpu_snapshot alone looks at the real machine, so its test can
 * only set lower bounds for cores and memory.
 */
#include "system/system.hpp"

#include <gtest/gtest.h>

namespace vindrel {
namespace {

constexpr std::uint64_t gib = 1ULL << 30;

// The largest count is just under 2^34 GB and rounds up to it. Adding half a gigabyte in 64-bit
// integers before dividing would wrap around and end at the minimum of 1.
TEST(MakeSnapshot, RoundsMemoryToWholeGigabytes)
{
    struct Case {
        const char* name;
        std::uint64_t bytes;
        std::uint64_t gb;
    } const cases[] = {
        {"16 GB", 16 * gib, 16},
        {"15.5 GB rounds half away from zero", 15 * gib + gib / 2, 16},
        {"15.49 GB", static_cast<std::uint64_t>(15.49 * static_cast<double>(gib)), 15},
        {"0.3 GB is at least 1", static_cast<std::uint64_t>(0.3 * static_cast<double>(gib)), 1},
        {"nothing known is at least 1", 0, 1},
        {"the largest count", UINT64_MAX, 17179869184ULL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(make_snapshot({"cpu"}, c.bytes).memory_gb, c.gb);
    }
}

// The core count is the length of the brand list, and the model is its first entry even when that
// is empty; "Unknown CPU" stands for an empty list only.
TEST(MakeSnapshot, DescribesTheCpuList)
{
    struct Case {
        const char* name;
        std::vector<std::string> brands;
        std::string model;
        std::uint64_t cores;
    } const cases[] = {
        {"first brand of sixteen threads", std::vector<std::string>(16, "Ryzen 7"), "Ryzen 7", 16},
        {"empty brand stays empty", {"", "x"}, "", 2},
        {"no CPU at all", {}, "Unknown CPU", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CpuSnapshot s = make_snapshot(c.brands, 8 * gib);
        EXPECT_EQ(s.model_name, c.model);
        EXPECT_EQ(s.cores, c.cores);
    }
}

TEST(BuildPlatform, NamesTheBuildTarget)
{
#if defined(__linux__) && defined(__x86_64__)
    EXPECT_EQ(build_platform(), "linux x86_64");
#else
    EXPECT_NE(build_platform().find(' '), std::string::npos);
#endif
}

// The third block has no model name but still yields an empty entry, as dropping it would lower
// the core count taken from this list. The double space inside a brand is kept.
TEST(ParseCpuBrands, ListsEveryProcessorBlock)
{
    const std::string cpuinfo = "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R)  CPU\n\n"
                                "processor\t: 1\nmodel name\t: Intel(R) Xeon(R)  CPU\n\n"
                                "processor\t: 2\nflags\t\t: fpu\n";
    EXPECT_EQ(parse_cpu_brands(cpuinfo), (std::vector<std::string>{"Intel(R) Xeon(R)  CPU", "Intel(R) Xeon(R)  CPU", ""}));
    EXPECT_TRUE(parse_cpu_brands("").empty());
}

// Without a MemTotal line the result is 0, which make_snapshot raises to 1 GB.
TEST(ParseTotalRam, ReadsMemTotalInKibibytes)
{
    EXPECT_EQ(parse_total_ram("MemTotal:       24588336 kB\nMemFree:  1 kB\n"), 24588336ULL * 1024);
    EXPECT_EQ(parse_total_ram("MemFree: 5 kB\n"), 0U);
}

TEST(CaptureCpuSnapshot, DescribesThisHost)
{
    const CpuSnapshot s = capture_cpu_snapshot();
    EXPECT_GE(s.cores, 1U);
    EXPECT_GE(s.memory_gb, 1U);
    EXPECT_EQ(s.platform, build_platform());
}

TEST(CpuUsage, AveragesBusyShareOverTheCpus)
{
    const std::string before = "cpu  1 1 1 1 1 1 1 1 0 0\ncpu0 100 0 100 800 0 0 0 0 0 0\n"
                               "cpu1 0 0 0 1000 0 0 0 0 0 0\nintr 5\n";
    const std::string after = "cpu  1 1 1 1 1 1 1 1 0 0\ncpu0 150 0 150 900 0 0 0 0 0 0\n"
                              "cpu1 0 0 0 1000 0 0 0 0 0 0\nintr 6\n";
    const auto b = parse_cpu_times(before);
    const auto a = parse_cpu_times(after);
    // The summary line "cpu" is not a processor; counting it would make three.
    ASSERT_EQ(b.size(), 2U);
    // cpu0: 100 busy of 200 ticks = 50 %; cpu1: no ticks passed counts as 0 %.
    EXPECT_EQ(mean_cpu_usage(b, a), 25.0F);
    EXPECT_EQ(mean_cpu_usage({}, {}), 0.0F);
}

TEST(CpuUsage, CountsIowaitAsIdleAndIrqAsBusy)
{
    const auto b = parse_cpu_times("cpu0 0 0 0 0 0 0 0 0 0 0\n");
    // 100 ticks pass, of which idle and iowait take 25 each, leaving 50 % busy. Counting iowait as
    // busy would give 75 %.
    const auto a = parse_cpu_times("cpu0 10 10 10 25 25 10 5 5 0 0\n");
    EXPECT_EQ(mean_cpu_usage(b, a), 50.0F);
}

}  // namespace
}  // namespace vindrel
