// The GPU runner on a real Vulkan device (lavapipe where no GPU is present).
#include "gpu/webgpu/runner.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "gpu/backtest.hpp"
#include "gpu/run_bench.hpp"
#include "gpu/synthetic_series.hpp"
#include "gpu/webgpu/adapter.hpp"
#include "gpu/webgpu/api.hpp"
#include "gpu/webgpu/gpu_device.hpp"
#include "gpu/webgpu/sma_kernel.hpp"
#include "pass/report.hpp"
#include "support/process.hpp"

namespace vindrel {
namespace {

using testing::ProcessResult;
using testing::TempDir;
using testing::real_webgpu;
using testing::run_to_completion;
using testing::run_vindrel;
using testing::synthetic_series;

// Environment that leaves the Vulkan loader without any driver.
const std::map<std::string, std::string> no_vulkan_driver{
    {"VK_ICD_FILENAMES", "/nonexistent.json"},
    {"VK_DRIVER_FILES", "/nonexistent.json"},
};

// The CPU engine's records for configurations 0 … n − 1 of the synthetic series.
std::vector<float> cpu_records(std::uint32_t n_configs)
{
    const Series& series = synthetic_series();
    const Params params = grid_params(static_cast<std::uint32_t>(series.closes.size()), n_configs);
    std::vector<float> records;
    // Each record is four floats, so configuration id starts at index 4 * id. The comparisons
    // below rely on this layout.
    records.reserve(std::size_t{4} * n_configs);
    for (std::uint32_t id = 0; id < n_configs; ++id) {
        const Record record = evaluate_config(series.closes, series.prefix, params, id);
        records.insert(records.end(), record.begin(), record.end());
    }
    return records;
}

using GpuRunner = testing::VulkanDeviceTest;
using GpuBinary = testing::VulkanDeviceTest;

// What the summary of any Vulkan adapter satisfies; lavapipe's own values are checked only on lavapipe.
void expect_vulkan_adapter(const AdapterSummary& adapter)
{
    EXPECT_TRUE(adapter.supported);
    EXPECT_EQ(adapter.architecture, "Vulkan");
    EXPECT_FALSE(adapter.device.empty());
    // The empty first alternative admits an adapter without a vendor, which is what vendor_name
    // gives for id 0. The hexadecimal part has four digits at least, from padding, and eight at
    // most, from a 32-bit id.
    EXPECT_TRUE(std::regex_match(adapter.vendor, std::regex("|AMD|NVIDIA|Intel|Apple|pci:0x[0-9a-f]{4,8}")))
        << adapter.vendor;
    // The driver texts are matched with [\s\S] because a dot in this regex grammar does not match
    // a line break, which a driver's text might contain.
    EXPECT_TRUE(std::regex_match(
        adapter.description, std::regex(R"(type=(Other|IntegratedGpu|DiscreteGpu|Cpu); driver=[\s\S]*; info=[\s\S]*)")))
        << adapter.description;
    if (adapter.device.starts_with("llvmpipe")) {
        EXPECT_EQ(adapter.vendor, "pci:0x10005");
        EXPECT_TRUE(adapter.description.starts_with("type=Cpu; driver=llvmpipe; info=")) << adapter.description;
    }
}

// Distance of two floats in units in the last place, counting across zero.
std::int64_t ulps_between(float a, float b)
{
    // Maps floats to integers in numeric order. Non-negative floats already sort like their bits;
    // negative ones sort backwards, so they are mirrored. The bits of -0.0 are INT32_MIN, which
    // maps to 0 just like +0.0. The smallest negative float has INT32_MIN + 1 and maps to -1, two
    // steps from the smallest positive one at 1.
    const auto ordered = [](float f) {
        const auto bits = std::bit_cast<std::int32_t>(f);
        return bits < 0 ? std::int64_t{INT32_MIN} - bits : std::int64_t{bits};
    };
    // The subtraction needs 64 bits: two large floats of opposite sign lie further apart than a
    // 32-bit integer can hold.
    return std::llabs(ordered(a) - ordered(b));
}

TEST_F(GpuRunner, RecordsEqualTheCpuEngineBitForBit)
{
    constexpr std::uint32_t n_configs = 16384;
    const auto grid = run_gpu_grid(real_webgpu(), synthetic_series(), n_configs, kernel_wgsl());
    ASSERT_TRUE(grid) << render_chain(grid.error());
    const std::vector<float> expected = cpu_records(n_configs);
    // Fatal on a mismatch, since the loop below indexes both vectors by the expected size.
    ASSERT_EQ(grid->records.size(), expected.size());

    std::size_t differing = 0;
    std::int64_t worst_ulps = 0;
    std::ostringstream first;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const float gpu = grid->records[i];
        const float cpu = expected[i];
        // Compares bits instead of values: == would accept +0.0 for -0.0 and would reject two
        // identical NaNs.
        if (std::bit_cast<std::uint32_t>(gpu) == std::bit_cast<std::uint32_t>(cpu)) {
            continue;
        }
        // Every difference is counted but only the first is described. Index 17287, for example,
        // is reported as config 4321 component 3, as 4 * 4321 + 3 = 17287.
        if (differing++ == 0) {
            first << "config " << i / 4 << " component " << i % 4 << ": gpu " << gpu << " cpu " << cpu;
        }
        worst_ulps = std::max(worst_ulps, ulps_between(gpu, cpu));
    }
    EXPECT_EQ(differing, 0U) << "floats that differ; worst " << worst_ulps << " ulps; first at " << first.str();
}

TEST_F(GpuRunner, ClampsTheGridAndDescribesTheAdapter)
{
    const std::vector<float> rows = generate_flat_ohlcv();
    // Computed once for the largest grid; each case below takes its expected records from the
    // front of it.
    const std::vector<float> all_cpu = cpu_records(max_gpu_grid);
    // Requests of 0 and 10 rise to 64 and 200001 drops to 200000. The values 65 and 129 are
    // multiples of neither 64 nor the workgroup size of 128, so they show that the count is
    // clamped and not rounded to whole workgroups.
    struct Case {
        std::uint32_t requested;
        std::uint32_t configs;
    } const cases[] = {
        {0, 64}, {10, 64}, {64, 64}, {65, 65}, {129, 129}, {200001, 200000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("requested " + std::to_string(c.requested));
        const auto result = run_to_completion(run_gpu_bench(real_webgpu(), rows, c.requested));
        ASSERT_TRUE(result) << render_chain(result.error());
        EXPECT_TRUE(result->success);
        EXPECT_EQ(result->engine, gpu_engine_id);
        EXPECT_EQ(result->mode, gpu_mode_id);
        EXPECT_EQ(result->shader, "sma_prefix_parallel_v1");
        EXPECT_EQ(result->configs_tested, c.configs);
        EXPECT_EQ(result->bars, 1024U);
        EXPECT_EQ(result->workgroup_size, 128U);
        // The lower bound of one microsecond keeps the rate checked on the next line finite even
        // when a run is too short for the clock to measure.
        EXPECT_GE(result->elapsed_sec, 0.000001);
        EXPECT_DOUBLE_EQ(result->configs_per_sec, c.configs / result->elapsed_sec);

        // Uses the first 4 * configs floats of the large grid, 260 of them for 65 configurations.
        // This holds only as long as a configuration's record does not depend on how many others
        // the grid has.
        const BestResult want = summarize_grid(std::span(all_cpu).first(std::size_t{4} * c.configs), c.configs);
        EXPECT_EQ(result->best.config_id, want.config_id);
        EXPECT_EQ(result->best.fast_period, want.fast_period);
        EXPECT_EQ(result->best.slow_period, want.slow_period);
        // The floats of the best result are compared by their bits too, so a rounding difference
        // of a single unit in the last place fails the test.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(result->best.pnl_pct), std::bit_cast<std::uint32_t>(want.pnl_pct));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(result->best.total_trades_scanned),
            std::bit_cast<std::uint32_t>(want.total_trades_scanned));

        expect_vulkan_adapter(result->adapter);
    }
}

TEST_F(GpuRunner, KernelFailuresCarryTheCompilersText)
{
    std::string no_entry_point(kernel_wgsl());
    // The replaced text "fn main(" is 8 characters long. The kernel remains well formed, so it
    // compiles and fails only at the pipeline, which looks for main. If the kernel's text no
    // longer contained it, find would return npos and replace would throw, so the case cannot pass
    // unnoticed with an unchanged kernel.
    no_entry_point.replace(no_entry_point.find("fn main("), 8, "fn other(");
    struct Case {
        const char* name;
        std::string wgsl;
        const char* message;
        const char* compiler_says;
    } const cases[] = {
        {"syntax error", "fn main( {", "could not compile the WGSL kernel", "expected"},
        {"no entry point main", no_entry_point, "could not create the compute pipeline", "main"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto grid = run_gpu_grid(real_webgpu(), synthetic_series(), 64, c.wgsl);
        ASSERT_FALSE(grid);
        const Error& error = grid.error();
        EXPECT_EQ(error.message(), c.message);
        // Two entries are expected: the runner's own message, then the compiler's text. Only one
        // word of the latter is looked for, since its full wording belongs to the WebGPU library.
        // The size check must be fatal because chain[1] is read next.
        ASSERT_EQ(error.chain.size(), 2U) << render_chain(error);
        EXPECT_NE(error.chain[1].find(c.compiler_says), std::string::npos) << error.chain[1];
    }
}

TEST(RunGpuBench, MalformedRowsFailBeforeAnyGpuWork)
{
    // A table without a single function: any call into WebGPU would crash the test.
    const WebGpuApi no_functions;
    // A row has six floats. 599 and 601 sit on either side of 600, which is exactly 100 rows, and
    // 0 covers a length that divides evenly but holds no row.
    for (const std::size_t floats : {std::size_t{0}, std::size_t{599}, std::size_t{601}}) {
        SCOPED_TRACE(floats);
        const auto result = run_to_completion(run_gpu_bench(no_functions, std::vector<float>(floats, 1.0F), 64));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().chain,
            std::vector<std::string>{"flat_ohlcv must contain [ts,open,high,low,close,volume] rows"});
    }
}

TEST(GpuGridSize, ClampsToTheGpuRange)
{
    struct Case {
        std::uint32_t requested;
        std::uint32_t configs;
    } const cases[] = {
        {0, 64}, {10, 64}, {64, 64}, {65, 65}, {129, 129}, {200000, 200000}, {200001, 200000}, {1000000, 200000},
    };
    // Calls the clamp directly, so these limits are checked on machines without a Vulkan device as
    // well.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        EXPECT_EQ(grid_size(c.requested, max_gpu_grid), c.configs);
    }
}

TEST(LoadWebGpu, NamesWhatIsMissing)
{
    const auto absent = load_webgpu("libvindrel-absent-webgpu.so");
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().message(), "could not load the WebGPU library libvindrel-absent-webgpu.so");
    ASSERT_EQ(absent.error().chain.size(), 2U);
    // The second entry is the cause. Its wording is left open and only the library's name is
    // required in it.
    EXPECT_NE(absent.error().chain[1].find("libvindrel-absent-webgpu.so"), std::string::npos);

    // The C maths library opens without trouble but exports no WebGPU function, so this reaches
    // the symbol lookup, one step beyond the case above. The error names the missing function and
    // has no further cause.
    const auto foreign = load_webgpu("libm.so.6");
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().chain, std::vector<std::string>{"the WebGPU library libm.so.6 lacks wgpuCreateInstance"});
}

TEST(Owned, ReleasesEachObjectOnceAndLeavesTheMovedFromSideEmpty)
{
    // Each counter doubles as the owned object: the handle is a pointer to it, and releasing the
    // handle adds one to it.
    int releases[3]{};
    const auto release = [](int* count) { ++*count; };
    {
        // The unary plus turns the captureless lambda into an ordinary function pointer.
        Owned first{&releases[0], +release};
        Owned moved{std::move(first)};
        // Reading the moved-from object is deliberate: it must be empty, or its destructor would
        // release the same handle a second time.
        EXPECT_FALSE(first);
        EXPECT_EQ(moved.get(), &releases[0]);
        Owned second{&releases[1], +release};
        // The handle of releases[1] is released during this assignment and not at the end of the
        // scope, and second then owns releases[0].
        second = std::move(moved);
        EXPECT_EQ(releases[1], 1) << "assignment releases what it replaces";
        EXPECT_EQ(second.get(), &releases[0]);
        Owned<int*> empty;
        Owned third{&releases[2], +release};
        // Assigning from an empty owner must still release the old handle and leave the target
        // empty.
        third = std::move(empty);
        EXPECT_EQ(releases[2], 1);
        EXPECT_FALSE(third);
    }
    // The first handle passed through first, moved and second, and only its last owner released
    // it. The other two were released by assignment earlier, and the end of the scope must not
    // have counted them again.
    EXPECT_EQ(releases[0], 1);
    EXPECT_EQ(releases[1], 1);
    EXPECT_EQ(releases[2], 1);
}

TEST(AdapterNames, VendorFromThePciId)
{
    // Id 0 gives an empty name, and an id without a known vendor is written in lower-case
    // hexadecimal, padded to four digits: 5 becomes 0x0005 and 0xABC becomes 0x0abc, while 0x10005
    // keeps its five digits.
    struct Case {
        std::uint32_t id;
        const char* vendor;
    } const cases[] = {
        {0x1002, "AMD"}, {0x1022, "AMD"}, {0x10DE, "NVIDIA"}, {0x8086, "Intel"}, {0x106B, "Apple"}, {0, ""},
        {0x1414, "pci:0x1414"}, {5, "pci:0x0005"}, {0x10005, "pci:0x10005"}, {0xABC, "pci:0x0abc"},
        {0xFFFFFFFF, "pci:0xffffffff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(vendor_name(c.id), c.vendor);
    }
}

TEST(AdapterNames, BackEndsAndTypes)
{
    // Both OpenGL kinds share one name. Undefined and D3D11 yield an empty name, not an error.
    struct BackendCase {
        WGPUBackendType backend;
        const char* name;
    } const backends[] = {
        {WGPUBackendType_Vulkan, "Vulkan"}, {WGPUBackendType_Metal, "Metal"}, {WGPUBackendType_D3D12, "Dx12"},
        {WGPUBackendType_OpenGL, "Gl"}, {WGPUBackendType_OpenGLES, "Gl"}, {WGPUBackendType_WebGPU, "BrowserWebGpu"},
        {WGPUBackendType_Null, "Noop"}, {WGPUBackendType_Undefined, ""}, {WGPUBackendType_D3D11, ""},
    };
    for (const auto& c : backends) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(backend_name(c.backend), c.name);
    }
    struct TypeCase {
        WGPUAdapterType type;
        const char* name;
    } const types[] = {
        {WGPUAdapterType_DiscreteGPU, "DiscreteGpu"}, {WGPUAdapterType_IntegratedGPU, "IntegratedGpu"},
        {WGPUAdapterType_CPU, "Cpu"}, {WGPUAdapterType_Unknown, "Other"},
    };
    for (const auto& c : types) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(adapter_type_name(c.type), c.name);
    }
}

TEST(AdapterNames, DescriptionKeepsEveryLabel)
{
    // A label stays in place when its value is empty, so the text has the same three parts for
    // each adapter.
    struct Case {
        const char* name;
        AdapterDetails details;
        const char* description;
    } const cases[] = {
        {"lavapipe", {"llvmpipe (LLVM 15.0.6, 256 bits)", 0x10005, WGPUBackendType_Vulkan, WGPUAdapterType_CPU,
                         "llvmpipe", "Mesa 22.3.6 (LLVM 15.0.6)"},
            "type=Cpu; driver=llvmpipe; info=Mesa 22.3.6 (LLVM 15.0.6)"},
        {"empty driver texts", {"GPU", 0x10DE, WGPUBackendType_Vulkan, WGPUAdapterType_DiscreteGPU, "", ""},
            "type=DiscreteGpu; driver=; info="},
        {"unknown type", {"", 0, WGPUBackendType_Metal, WGPUAdapterType_Unknown, "", "x"},
            "type=Other; driver=; info=x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AdapterSummary summary = summarize_adapter(c.details);
        EXPECT_TRUE(summary.supported);
        EXPECT_EQ(summary.device, c.details.name);
        // The expected vendor and architecture come from the functions tested above, so this
        // checks only that the right detail reaches the right field.
        EXPECT_EQ(summary.vendor, vendor_name(c.details.vendor_id));
        EXPECT_EQ(summary.architecture, backend_name(c.details.backend));
        EXPECT_EQ(summary.description, c.description);
    }
}

TEST(RunBenchFallback, ALibraryThatDidNotLoadGivesACpuRound)
{
    const Result<WebGpuApi> absent = fail("could not load the WebGPU library libabsent.so", "not found");
    const auto run = run_to_completion(run_bench(absent, generate_flat_ohlcv(), 100, std::nullopt, CpuFallback::Allowed));
    ASSERT_TRUE(run) << render_chain(run.error());
    ASSERT_TRUE(run->result);
    EXPECT_EQ(run->result->mode, cpu_mode_id);
    // A request of 100 comes through unchanged in a CPU round, whereas the next test sees 16384
    // reduced to 8192.
    EXPECT_EQ(run->result->configs_tested, 100U);
    // The cause "not found" is missing from the description and appears only in gpu_error, checked
    // below.
    EXPECT_EQ(run->result->adapter.description, "WebGPU unavailable: could not load the WebGPU library libabsent.so");
    ASSERT_TRUE(run->gpu_error);
    EXPECT_EQ(render_one_line(*run->gpu_error), "could not load the WebGPU library libabsent.so: not found");
}

// Death-test style "threadsafe" re-runs this test in a fresh process, so the variables are set before the
// process creates its first Vulkan instance.
TEST(RunBenchFallback, ReasonStartsWithThePrefix)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child process, which exits with 0 only if all the conditions in
    // fell_back hold. The description is printed to standard error because that is the stream the
    // macro searches for the expected text.
    EXPECT_EXIT(
        {
            for (const auto& [name, value] : no_vulkan_driver) {
                ::setenv(name.c_str(), value.c_str(), 1);
            }
            const auto run = run_to_completion(run_bench(webgpu_api(), generate_flat_ohlcv(), 16384, std::nullopt, CpuFallback::Allowed));
            const BenchResult* result = run && run->result ? &*run->result : nullptr;
            const bool fell_back = result != nullptr && result->mode == cpu_mode_id && !result->adapter.supported
                && result->configs_tested == 8192 && result->adapter.description.starts_with(fallback_prefix)
                && run->gpu_error
                && std::string(fallback_prefix) + run->gpu_error->message() == result->adapter.description;
            std::fprintf(stderr, "description=%s\n", result != nullptr ? result->adapter.description.c_str() : "none");
            std::exit(fell_back ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "description=WebGPU unavailable: no native GPU adapter available");
}

// The line of a report that starts with `prefix`, without its line feed.
std::string report_line(const std::string& report, std::string_view prefix)
{
    // The line feed in front ties the prefix to the start of a line, so the same words in mid-line
    // do not match. It also means that the first line of a report is never found.
    const auto start = report.find(std::string("\n") + std::string(prefix));
    if (start == std::string::npos) {
        return {};
    }
    // start is the line feed before the line, so the search begins one past it and the length
    // leaves out both line feeds. In "a\n  best: x\n" start is 1 and end is 11, which gives 9
    // characters. If the last line has no line feed, end is npos and substr stops at the end of
    // the text.
    const auto end = report.find('\n', start + 1);
    return report.substr(start + 1, end - start - 1);
}

TEST_F(GpuBinary, BenchRunsOnTheGpuAndFindsTheCpuEnginesBest)
{
    TempDir home;
    const ProcessResult r = run_vindrel({.args = {"bench", "--no-submit"}, .home = home.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(report_line(r.out, "  engine: "), "  engine: " + std::string(gpu_engine_id));
    EXPECT_EQ(report_line(r.out, "  mode: "), "  mode: " + std::string(gpu_mode_id));
    // A small grid run in this process, only to learn the name of the adapter the binary should
    // have reported.
    const auto grid = run_gpu_grid(real_webgpu(), synthetic_series(), 64, kernel_wgsl());
    ASSERT_TRUE(grid) << render_chain(grid.error());
    EXPECT_EQ(report_line(r.out, "  adapter: "), "  adapter: " + grid->adapter.device) << r.out;
    EXPECT_EQ(report_line(r.out, "  configs: "), "  configs: 16384");

    // Only best is filled in, because only the best line is taken from this report; the other
    // lines show default values and are ignored.
    BenchResult expected;
    expected.best = summarize_grid(cpu_records(16384), 16384);
    const std::string expected_best = report_line(report_text(expected, CpuSnapshot{}), "  best: ");
    // report_line returns an empty text for a missing line, so without this check two missing
    // lines would compare as equal.
    ASSERT_FALSE(expected_best.empty());
    EXPECT_EQ(report_line(r.out, "  best: "), expected_best) << r.out;
}

// The test harness starts the binary without XDG_RUNTIME_DIR, as a system service or a container does.
TEST_F(GpuBinary, GpuRoundWithoutARuntimeDirectoryWritesNothingOnStandardError)
{
    TempDir home;
    const ProcessResult r = run_vindrel({.args = {"bench", "--no-submit", "--configs", "64"}, .home = home.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    // Confirms that the GPU did the work. A fallback round prints a warning, so the check on
    // standard error below speaks for the GPU path only.
    EXPECT_EQ(report_line(r.out, "  mode: "), "  mode: " + std::string(gpu_mode_id)) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST(FallbackBinary, BenchWithoutAVulkanDriverFallsBackToTheCpuAndSaysWhy)
{
    TempDir home;
    const ProcessResult r
        = run_vindrel({.args = {"bench", "--no-submit"}, .home = home.path(), .extra_env = no_vulkan_driver});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(report_line(r.out, "  adapter: "), "  adapter: CPU fallback") << r.out;
    EXPECT_EQ(report_line(r.out, "  mode: "), "  mode: cpu_fallback_native") << r.out;
    // The same command without --configs reports 16384 on the GPU; the fallback runs a smaller
    // grid.
    EXPECT_EQ(report_line(r.out, "  configs: "), "  configs: 8192") << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 11) << r.out;
    // One line: the warning, then the GPU error with its cause.
    EXPECT_TRUE(r.err.starts_with(
        "warning: GPU unavailable, this round runs on the CPU: no native GPU adapter available: "))
        << r.err;
    // Together with the check that the text ends in a line feed, a count of one proves that the
    // whole chain was put on a single line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n"));
}

TEST(FallbackBinary, RunWarnsOnItsFirstFallback)
{
    TempDir home;
    AppConfig config;
    config.api.submit = false;
    config.compute.max_cpu_pct = 1000.0F;
    // The settings must be on disk before the binary starts, under the same home directory it is
    // given below.
    testing::write_file(home.path() / ".vindrel" / "config.toml", to_toml(config));
    const ProcessResult r = run_vindrel({.args = {"run", "--once"}, .home = home.path(), .extra_env = no_vulkan_driver});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(report_line(r.out, "  adapter: "), "  adapter: CPU fallback") << r.out;
    EXPECT_TRUE(r.err.starts_with("warning: GPU unavailable, this round runs on the CPU: ")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

}  // namespace
}  // namespace vindrel
