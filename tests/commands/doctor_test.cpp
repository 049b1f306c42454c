// The checks of `vindrel doctor`, each on fixtures (temporary files, survey records, a fake WebGPU table) and the
// command itself as a contributor runs it.
#include "commands/doctor.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/webgpu/fake_webgpu.hpp"
#include "gpu/webgpu/gpu_device.hpp"
#include "support/process.hpp"

namespace vindrel {
namespace {

using testing::FakeWebGpu;
using testing::ProcessResult;
using testing::TempDir;
using testing::real_webgpu;
using testing::run_vindrel;
using namespace std::chrono_literals;

// The verdict word fills a five-column field, so "ok" gets three blanks after it and the
// four-letter words one. DoctorBinary::lines_of relies on exactly these prefixes.
TEST(CheckText, PadsTheVerdictToOneColumn)
{
    EXPECT_EQ(check_text({Verdict::Ok, "webgpu", "found"}), "ok   webgpu: found\n");
    EXPECT_EQ(check_text({Verdict::Warn, "adapter", "slow"}), "warn adapter: slow\n");
    EXPECT_EQ(check_text({Verdict::Fail, "endpoint", "down"}), "fail endpoint: down\n");
}

TEST(CheckConfig, TellsWhatARoundWouldLoad)
{
    const TempDir home;
    const auto path = home.path() / ".vindrel" / "config.toml";
    const std::string shown = path.string();
    // The blanks around the token and the blank-only token are deliberate: two blanks count as "no
    // auth token", so the 0644 file that holds them passes, while the same exposure with a real
    // token warns.
    AppConfig with_token;
    with_token.api.auth_token = " secret-token ";
    AppConfig blank_token;
    blank_token.api.auth_token = "  ";
    struct Case {
        const char* name;
        // nullopt means that no file is made, and the mode is then unused.
        std::optional<std::string> contents;
        mode_t mode;
        Verdict verdict;
        std::string detail;
    } const cases[] = {
        {"absent file", std::nullopt, 0600, Verdict::Ok, shown + " does not exist; the defaults apply"},
        {"private file with a token", to_toml(with_token), 0600, Verdict::Ok,
            shown + " loads (workload \"medium\", submission on, an auth token)"},
        {"shared file without a token", to_toml(blank_token), 0644, Verdict::Ok,
            shown + " loads (workload \"medium\", submission on, no auth token)"},
        {"group-readable file with a token", to_toml(with_token), 0640, Verdict::Warn,
            shown + " holds the auth token and is readable by group or others (mode 0640); make it private: chmod 600 "
                + shown},
        {"world-readable file with a token", to_toml(with_token), 0604, Verdict::Warn,
            shown + " holds the auth token and is readable by group or others (mode 0604); make it private: chmod 600 "
                + shown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one path, so each begins without the previous file. Removing a file that
        // is not there is no error, which the first case needs.
        std::filesystem::remove(path);
        if (c.contents) {
            testing::write_file(path, *c.contents);
            // Set explicitly because the mode a new file gets depends on the umask. 0640 opens
            // only the group bit and 0604 only the bit for others, so each is shown to be enough
            // for a warning.
            ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        }
        const ConfigCheck check = check_config(path);
        EXPECT_EQ(check.line, (CheckLine{c.verdict, "config", c.detail}));
        // A warning still hands on a configuration, as does an absent file.
        // FailsWithTheErrorARoundGives covers the case that leaves it empty.
        ASSERT_TRUE(check.config);
        // Comparing with load_config rather than a literal ties the check to the value a round
        // would load, however the blanks around the token are treated.
        EXPECT_EQ(check.config->api.auth_token, c.contents ? load_config(path)->api.auth_token : "");
    }
}

// A round takes the defaults when the file's status cannot be read, for whatever reason; doctor says which.
TEST(CheckConfig, WarnsWhenTheFileCannotBeReached)
{
    const TempDir home;
    const auto directory = home.path() / ".vindrel";
    const auto path = directory / "config.toml";
    const std::string shown = path.string();
    const std::string defaults_apply =
        "; rounds use the defaults, so none of its settings, such as submit or the auth token, is in effect";
    // Each way makes the lookup of config.toml fail with a different system error: ELOOP, ENOTDIR
    // and EACCES in this order.
    enum class Way { LinkToItself, FileOnTheWay, NotSearchable };
    struct Case {
        const char* name;
        Way way;
        std::string detail;
    } const cases[] = {
        {"a directory that is a link to itself", Way::LinkToItself,
            shown + " cannot be reached (" + os_error_text(ELOOP) + ")" + defaults_apply},
        {"a file where the directory should be", Way::FileOnTheWay,
            shown + " cannot be reached (" + os_error_text(ENOTDIR) + ")" + defaults_apply},
        {"a directory this user may not search", Way::NotSearchable,
            shown + " cannot be reached (" + os_error_text(EACCES) + ")" + defaults_apply},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all deletes a link itself and does not follow it, so it clears whatever the
        // previous case left at this name: a link, a file or a directory.
        std::filesystem::remove_all(directory);
        if (c.way == Way::LinkToItself) {
            // The link's target is its own path, so resolving anything below it never ends and the
            // system answers ELOOP.
            std::filesystem::create_directory_symlink(directory, directory);
        } else if (c.way == Way::FileOnTheWay) {
            // A regular file in the middle of a path cannot be descended into, which gives
            // ENOTDIR.
            testing::write_file(directory, "not a directory\n");
        } else {
            if (::geteuid() == 0) {
                continue;  // root searches any directory; the link and the file show the same path
            }
            // The file exists and is valid, so the warning can come only from the way to it. It
            // holds the defaults because load_config reads it at the end of this case, once the
            // directory is open again.
            testing::write_file(path, to_toml(AppConfig{}));
            // Read permission without execute permission lets the owner list the names but not
            // look one up, so asking for the status of config.toml gives EACCES.
            std::filesystem::permissions(directory, std::filesystem::perms::owner_read);
        }
        const ConfigCheck check = check_config(path);
        // The call follows links, so it fails for the link to itself; the overload with an error
        // code keeps that from throwing. It comes before the assertions because a failed ASSERT
        // returns at once and would leave a directory that cannot be emptied.
        std::error_code ignored;
        std::filesystem::permissions(directory, std::filesystem::perms::owner_all, ignored);
        EXPECT_EQ(check.line, (CheckLine{Verdict::Warn, "config", c.detail}));
        ASSERT_TRUE(check.config);
        EXPECT_EQ(*check.config, AppConfig{});
        // For the link and the file, the path is still unreachable here, so this shows that a
        // round really falls back to the defaults the warning speaks of.
        EXPECT_EQ(*check.config, *load_config(path));
    }
}

TEST(CheckConfig, FailsWithTheErrorARoundGives)
{
    const TempDir home;
    const auto path = home.path() / "config.toml";
    // The table header lacks its closing bracket, so the parser refuses the file. The file can be
    // reached, which makes this a failure and not the warning of the test above.
    testing::write_file(path, "[user\n");
    const ConfigCheck check = check_config(path);
    const auto round = load_config(path);
    ASSERT_FALSE(round);
    // The expected text is built from load_config's own error, so doctor and a round cannot drift
    // apart in what they report.
    EXPECT_EQ(check.line, (CheckLine{Verdict::Fail, "config", render_one_line(round.error())}));
    EXPECT_TRUE(check.line.detail.starts_with("invalid config TOML at " + path.string() + ": ")) << check.line.detail;
    // Without a configuration the command cannot check the endpoint;
    // AConfigurationThatDoesNotLoadFailsAndSkipsTheEndpoint shows the line it prints instead.
    EXPECT_FALSE(check.config);
}

TEST(CheckSystem, ComparesTheUsageWithTheGate)
{
    const CpuSnapshot snapshot{.model_name = "Test CPU", .platform = "linux x86_64", .cores = 8, .memory_gb = 16};
    const std::string host = "Test CPU, 8 cores, 16 GB, linux x86_64; CPU usage ";
    // 12.25 is exact in binary, so one decimal is a tie, which goes to the even digit: "12.2", not
    // "12.3".
    EXPECT_EQ(check_system(snapshot, 12.25F, 50.0F),
        (CheckLine{Verdict::Ok, "system", host + "12.2% against max_cpu_pct 50.0%"}));
    // Usage equal to the limit still passes; only a value above it warns.
    EXPECT_EQ(check_system(snapshot, 50.0F, 50.0F),
        (CheckLine{Verdict::Ok, "system", host + "50.0% against max_cpu_pct 50.0%"}));
    EXPECT_EQ(check_system(snapshot, 75.5F, 50.0F),
        (CheckLine{Verdict::Warn, "system",
            host + "75.5% against max_cpu_pct 50.0%: run skips its rounds while the usage stays above it"}));
}

TEST(CheckWebgpu, ShowsTheVersionAndWhereTheLibraryIs)
{
    // The other entries stay null, so the check may call nothing but wgpuGetVersion on this table.
    WebGpuApi table{};
    // The version is packed one byte to a part, highest first: 0x1D, 0x00, 0x01, 0x01 reads as
    // 29.0.1.1.
    table.wgpuGetVersion = [] { return std::uint32_t{0x1D000101}; };
    const CheckLine found = check_webgpu(table);
    EXPECT_EQ(found.verdict, Verdict::Ok);
    // The table's functions live in this test program, so that is where the library "was found".
    EXPECT_NE(found.detail.find(" 29.0.1.1 ("), std::string::npos) << found.detail;
    EXPECT_TRUE(found.detail.ends_with("vindrel_tests)")) << found.detail;

    // The two messages form a chain, outer one first. The check joins them with ": " and adds the
    // consequence for the rounds.
    const Result<WebGpuApi> missing = fail("could not load the WebGPU library libabsent.so", "not found");
    EXPECT_EQ(check_webgpu(missing),
        (CheckLine{Verdict::Fail, "webgpu",
            "could not load the WebGPU library libabsent.so: not found; every round runs on the CPU"}));
}

TEST(CheckVulkanLoader, NamesAMissingLoader)
{
    // No system has a library of this name, so the result does not depend on the host. Only the
    // two ends of the detail are compared, which leaves the wording between them free.
    const CheckLine missing = check_vulkan_loader("libvindrel-absent-vulkan.so.1");
    EXPECT_EQ(missing.verdict, Verdict::Fail);
    EXPECT_TRUE(missing.detail.starts_with("no Vulkan loader: libvindrel-absent-vulkan.so.1: ")) << missing.detail;
    EXPECT_TRUE(missing.detail.ends_with("; install it (Debian and Ubuntu: libvulkan1)")) << missing.detail;
}

TEST(CheckVulkanLoader, ShowsWhereTheLoaderIsAndItsVersion)
{
    const CheckLine found = check_vulkan_loader("libvulkan.so.1");
    // Whether a loader is installed depends on the machine, so its absence skips the test instead
    // of failing it.
    if (found.verdict == Verdict::Fail) {
        GTEST_SKIP() << "no Vulkan loader here: " << found.detail;
    }
    EXPECT_EQ(found.verdict, Verdict::Ok);
    // The slash asks for an absolute path, not merely the library name that was passed in.
    EXPECT_TRUE(found.detail.starts_with("loader /")) << found.detail;
    EXPECT_NE(found.detail.find(", Vulkan 1."), std::string::npos) << found.detail;
}

TEST(CheckRenderNodes, ListsTheNodesThisUserMayOpen)
{
    const TempDir dri;
    EXPECT_EQ(check_render_nodes(dri.path()),
        (CheckLine{Verdict::Warn, "render-nodes", "none under " + dri.path().string() + ": no kernel GPU driver is loaded"}));
    // A directory that does not exist warns just like an empty one, and does not throw.
    EXPECT_EQ(check_render_nodes(dri.path() / "absent").verdict, Verdict::Warn);

    // card0 must not show up in the result, since only the render nodes count. renderD129 is made
    // before renderD128 so that the expected order comes from sorting and not from creation.
    testing::write_file(dri.path() / "card0", "");
    testing::write_file(dri.path() / "renderD129", "");
    testing::write_file(dri.path() / "renderD128", "");
    const std::string first = (dri.path() / "renderD128").string();
    const std::string second = (dri.path() / "renderD129").string();
    EXPECT_EQ(check_render_nodes(dri.path()),
        (CheckLine{Verdict::Ok, "render-nodes", first + ", " + second + " usable"}));

    // Placed after the checks that hold for any user, so root skips only the last part.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "skipped the refused node: root opens files whatever their mode";
    }
    // Mode 0 refuses even the owner. One refused node is enough to lower the verdict to a warning,
    // although renderD128 can still be opened, and the detail begins with the refused one.
    ASSERT_EQ(::chmod(second.c_str(), 0), 0);
    const CheckLine refused = check_render_nodes(dri.path());
    EXPECT_EQ(refused.verdict, Verdict::Warn);
    EXPECT_TRUE(refused.detail.starts_with("this user may not open " + second + ", ")) << refused.detail;
}

// Stands for a machine without sensors. With nullopt the adapter's line simply has no temperature,
// as adapter 2 shows in the listing test below.
std::optional<int> unknown_temperature(const ListedAdapter&)
{
    return std::nullopt;
}

// The device id keeps its default, and the driver texts are the ones the expected lines below
// quote.
AdapterDetails adapter(std::string name, WGPUAdapterType type, std::uint32_t vendor)
{
    return {.name = std::move(name), .vendor_id = vendor, .backend = WGPUBackendType_Vulkan, .type = type,
        .driver = "drv", .driver_info = "drv 1.2"};
}

TEST(CheckAdapters, ListsEachAdapterWithItsSelectorAndThoseAPassUses)
{
    const AdapterDetails software = adapter("llvmpipe (LLVM 15.0.6, 256 bits)", WGPUAdapterType_CPU, 0x10005);
    const AdapterDetails discrete = adapter("Radeon RX 7600", WGPUAdapterType_DiscreteGPU, 0x1002);
    // The software adapter comes first in the survey, yet the picked card must become adapter 1 in
    // the listing.
    const Result<AdapterSurvey> survey = AdapterSurvey{.listed = {software, discrete}, .picked = discrete};
    // The one PCI record repeats the card's ids, name and driver texts, and so gives it the
    // address {0, 3, 0, 0}, printed as pci:0000:03:00.0. The software adapter matches no record,
    // so its line has no such selector.
    auto listing = list_adapters(survey->listed,
        {{discrete.vendor_id, discrete.device_id, discrete.name, discrete.driver, discrete.driver_info,
            PciAddress{0, 3, 0, 0}}},
        discrete);
    // With the default GpuConfig a single adapter is marked, here the picked one. The marking must
    // precede check_adapters, which prints it as "(a pass uses this one)".
    mark_selected(listing, select_adapters(listing, GpuConfig{}));
    // One summary line, then one line for each adapter. Vendor 0x10005 has no name to show, so its
    // number is printed instead.
    const std::vector<CheckLine> expected{
        {Verdict::Ok, "adapters", "2 found; the best is \"Radeon RX 7600\" (DiscreteGpu, Vulkan, drv)"},
        {Verdict::Ok, "adapter 1",
            "pci:0000:03:00.0, \"Radeon RX 7600\", DiscreteGpu, Vulkan, driver \"drv\", \"drv 1.2\", vendor AMD, 54 °C "
            "(a pass uses this one)"},
        {Verdict::Ok, "adapter 2",
            "\"llvmpipe (LLVM 15.0.6, 256 bits)\", Cpu, Vulkan, driver \"drv\", \"drv 1.2\", vendor pci:0x10005"},
    };
    // Only the card's sensor answers.
    const auto temperature = [](const ListedAdapter& a) { return a.pci ? std::optional(54) : std::nullopt; };
    EXPECT_EQ(check_adapters(survey, listing, temperature), expected);
}

TEST(CheckSelection, FailsOnASelectorThatMatchesNothingAndWarnsOnAnExclusion)
{
    // The two lists carry different weight: an unknown entry of gpu.adapters stops bench and run,
    // while an unmatched entry of gpu.exclude merely excludes nothing.
    const AdapterSelection selection{.adapters = {}, .unknown = {"9"}, .unmatched = {"pci:0000:05:00.0"}, .excluded = 0};
    const std::vector<CheckLine> expected{
        {Verdict::Fail, "gpu.adapters", "9 matches no adapter, so bench and run refuse to start; see vindrel adapters"},
        {Verdict::Warn, "gpu.exclude", "pci:0000:05:00.0 matches no adapter and is ignored"},
    };
    EXPECT_EQ(check_selection(selection), expected);
    // The check speaks only about selectors that match nothing, so an empty selection gives no
    // line at all.
    EXPECT_TRUE(check_selection(AdapterSelection{}).empty());
}

TEST(CheckAdapters, SaysWhyNoneIsFound)
{
    const Error no_adapter{{"no native GPU adapter available", "No suitable graphics adapter found"}};
    // Failure has two levels here. The survey itself succeeded and listed nothing, and the error
    // sits inside picked; the broken survey further down fails as a whole and gets a different
    // text.
    const Result<AdapterSurvey> none = AdapterSurvey{.listed = {}, .picked = std::unexpected(no_adapter)};
    const auto lines = check_adapters(none, {}, unknown_temperature);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].verdict, Verdict::Fail);
    // Only the start and the end are compared, because the detail may name driver variables from
    // the environment in between, as the DoctorBinary test without a driver shows.
    EXPECT_TRUE(lines[0].detail.starts_with(
        "no adapter found: no native GPU adapter available: No suitable graphics adapter found"))
        << lines[0].detail;
    EXPECT_TRUE(lines[0].detail.ends_with("; the Vulkan driver of your GPU is missing; install it")) << lines[0].detail;

    const Result<AdapterSurvey> broken = std::unexpected(Error{{"could not create a WebGPU instance"}});
    const std::vector<CheckLine> unlisted{
        {Verdict::Fail, "adapters", "could not list them: could not create a WebGPU instance"}};
    EXPECT_EQ(check_adapters(broken, {}, unknown_temperature), unlisted);
}

TEST(CheckSoftwareRasterizer, WarnsWithBothThroughputs)
{
    const AdapterDetails software = adapter("llvmpipe", WGPUAdapterType_CPU, 0x10005);
    const std::string missing = "the Vulkan driver of your GPU is missing; install it";
    struct Case {
        const char* name;
        // Rates are shortened for display: 152'345 becomes 152k, 2'012'345 becomes 2.0M and 980
        // stays as it is. The wording turns on which rate is higher, and a failed measurement
        // still warns, with its reason at the end.
        Result<EngineRates> rates;
        std::string detail;
    } const cases[] = {
        {"CPU engine faster", EngineRates{.gpu = 152'345.0, .cpu = 2'012'345.0},
            "\"llvmpipe\" is a software rasterizer: the CPU engine is faster here (2.0M against 152k cfg/s on 4096 "
            "configurations); "
                + missing},
        {"rasterizer faster", EngineRates{.gpu = 3'000'000.0, .cpu = 980.0},
            "\"llvmpipe\" is a software rasterizer (3.0M against the CPU engine's 980 cfg/s on 4096 configurations); "
                + missing},
        {"no measurement", std::unexpected(Error{{"request_device failed", "lost"}}),
            "\"llvmpipe\" is a software rasterizer; " + missing + " (no measurement: request_device failed: lost)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check_software_rasterizer(software, c.rates), (CheckLine{Verdict::Warn, "adapter", c.detail}));
    }
    // Any type other than CPU gives no line, even though the rates passed in put the CPU engine
    // ahead.
    for (const auto type : {WGPUAdapterType_DiscreteGPU, WGPUAdapterType_IntegratedGPU, WGPUAdapterType_Unknown}) {
        EXPECT_FALSE(check_software_rasterizer(adapter("gpu", type, 0x10DE), EngineRates{.gpu = 1.0, .cpu = 2.0}));
    }
}

using DoctorOnADevice = testing::VulkanDeviceTest;

TEST_F(DoctorOnADevice, SurveyPicksAnAdapterItLists)
{
    const auto survey = survey_adapters(real_webgpu());
    ASSERT_TRUE(survey) << render_chain(survey.error());
    // The picked adapter is dereferenced below, so a failure here has to end the test.
    ASSERT_TRUE(survey->picked) << render_chain(survey->picked.error());
    // Listing and picking are separate answers from the library; the whole details must agree, or
    // the listing could not tell which entry was picked.
    EXPECT_NE(std::find(survey->listed.begin(), survey->listed.end(), *survey->picked), survey->listed.end());
    auto listing = list_adapters(survey->listed, {}, *survey->picked);
    mark_selected(listing, select_adapters(listing, GpuConfig{}));
    const auto lines = check_adapters(survey, listing, unknown_temperature);
    // The summary line adds one to the number of adapters.
    ASSERT_EQ(lines.size(), survey->listed.size() + 1);
    EXPECT_EQ(lines[0].verdict, Verdict::Ok);
    // Exactly one adapter is marked under the default configuration, however many the machine has.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                  [](const CheckLine& line) { return line.detail.ends_with(" (a pass uses this one)"); }),
        1);
}

TEST_F(DoctorOnADevice, MeasuresBothEngines)
{
    const auto rates = measure_engines(real_webgpu());
    ASSERT_TRUE(rates) << render_chain(rates.error());
    // The rates depend on the machine, so all that can be asked is that both engines did some
    // work.
    EXPECT_GT(rates->gpu, 0.0);
    EXPECT_GT(rates->cpu, 0.0);
}

TEST_F(DoctorOnADevice, GpuRecordsAreCheckedOneByOne)
{
    EXPECT_EQ(check_gpu_records(real_webgpu(), 16384),
        (CheckLine{Verdict::Ok, "gpu-records", "16384 records identical to the CPU engine's"}));

    // One float of the mapped results altered on its way out: configuration 1234's trade count.
    FakeWebGpu fake(real_webgpu());
    // Declared outside the lambda because the caller reads through the returned pointer after the
    // lambda has ended.
    std::vector<float> altered;
    // Only this entry is replaced. The real call goes through fake.real, so the GPU's own results
    // are copied and the mapped memory stays untouched.
    fake.overrides.wgpuBufferGetConstMappedRange = [&](WGPUBuffer buffer, std::size_t offset, std::size_t size) {
        const auto* floats = static_cast<const float*>(fake.real.wgpuBufferGetConstMappedRange(buffer, offset, size));
        altered.assign(floats, floats + size / sizeof(float));
        // Each record takes four floats and the trade count is the second, so configuration 1234
        // has it at 4 * 1234 + 1 = 4937. A mapped range must hold more floats than that, as 16384
        // records do with 65536.
        altered[std::size_t{4} * 1234 + 1] += 1.0F;
        return static_cast<const void*>(altered.data());
    };
    const CheckLine differs = check_gpu_records(fake.table, 16384);
    EXPECT_EQ(differs.verdict, Verdict::Fail);
    // The position is reported as a configuration number, not a float index; the two trade counts
    // that follow depend on the data and are left out.
    EXPECT_TRUE(differs.detail.starts_with("GPU record differs from the CPU engine at configuration 1234: trades "))
        << differs.detail;
}

TEST_F(DoctorOnADevice, AGpuThatCannotRunFailsTheRecordsCheck)
{
    FakeWebGpu fake(real_webgpu());
    // Both calls are replaced because the survey lists adapters and requests one separately; with
    // either left real, an adapter could still turn up.
    fake.overrides.wgpuInstanceEnumerateAdapters = [](WGPUInstance, const WGPUInstanceEnumerateAdapterOptions*,
                                                       WGPUAdapter*) { return std::size_t{0}; };
    fake.overrides.wgpuInstanceRequestAdapter
        = [](WGPUInstance, const WGPURequestAdapterOptions*, WGPURequestAdapterCallbackInfo callback) {
              // The callback runs before the request returns, with a null adapter, so the empty
              // future has nothing left to wait for. The text given here ends up as the cause in
              // the expected error.
              callback.callback(WGPURequestAdapterStatus_Unavailable, nullptr, string_view_of("no adapter for the test"),
                  callback.userdata1, callback.userdata2);
              return WGPUFuture{};
          };
    // Called directly, the check fails when no adapter is there. The command prints "not checked:
    // no adapter" as a warning instead.
    EXPECT_EQ(check_gpu_records(fake.table, 64),
        (CheckLine{Verdict::Fail, "gpu-records",
            "the GPU run failed: no native GPU adapter available: no adapter for the test"}));
    const auto lines = check_adapters(survey_adapters(fake.table), {}, unknown_temperature);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].verdict, Verdict::Fail);
    EXPECT_TRUE(
        lines[0].detail.starts_with("no adapter found: no native GPU adapter available: no adapter for the test"))
        << lines[0].detail;
}

// `vindrel doctor` as a contributor runs it, with submission off so that no check depends on the network.
class DoctorBinary : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each one has its own home. A test that
    // needs another configuration overwrites this file afterwards.
    void SetUp() override
    {
        AppConfig config;
        config.api.submit = false;
        testing::write_file(home.path() / ".vindrel" / "config.toml", to_toml(config));
    }

    ProcessResult doctor(const std::map<std::string, std::string>& env = {})
    {
        const auto start = std::chrono::steady_clock::now();
        ProcessResult r = run_vindrel({.args = {"doctor"}, .home = home.path(), .extra_env = env});
        // The time is measured once the process has ended, so this reports a slow run but does not
        // cut one short.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
        return r;
    }

    // The output's lines, each checked to start with a verdict word.
    static std::vector<std::string> lines_of(const std::string& out)
    {
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
            // A bad line is reported and still kept.
            EXPECT_TRUE(line.starts_with("ok   ") || line.starts_with("warn ") || line.starts_with("fail ")) << line;
            lines.push_back(line);
        }
        return lines;
    }

    // Gives a copy of the first match, or nullopt, which the callers test as a truth value. Since
    // the verdict is part of the start, finding a line also proves its verdict, and the colon
    // keeps "adapter: " apart from "adapters: ".
    static std::optional<std::string> line_starting(const std::vector<std::string>& lines, std::string_view start)
    {
        for (const auto& line : lines) {
            if (line.starts_with(start)) {
                return line;
            }
        }
        return std::nullopt;
    }

    TempDir home;
};

TEST_F(DoctorBinary, WithoutAVulkanDriverReportsNoAdapterAndFails)
{
    // Vulkan loaders read one or the other of these variables depending on their age, so both are
    // set. Pointing them at a file that does not exist hides the drivers of a machine that has a
    // GPU.
    const ProcessResult r = doctor({{"VK_ICD_FILENAMES", "/nonexistent.json"}, {"VK_DRIVER_FILES", "/nonexistent.json"}});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // Only failures are counted. The skipped records check is a warning, so the missing adapter is
    // the single failure.
    EXPECT_EQ(r.err, "Error: 1 check failed\n");
    const auto lines = lines_of(r.out);
    const auto adapters = line_starting(lines, "fail adapters: no adapter found: no native GPU adapter available: ");
    ASSERT_TRUE(adapters) << r.out;
    EXPECT_NE(adapters->find("VK_ICD_FILENAMES=/nonexistent.json"), std::string::npos) << *adapters;
    EXPECT_TRUE(line_starting(lines, "ok   config: "));
    EXPECT_TRUE(line_starting(lines, "ok   webgpu: "));
    EXPECT_TRUE(line_starting(lines, "warn gpu-records: not checked: no adapter"));
    EXPECT_TRUE(line_starting(lines, "ok   endpoint: not checked: submission is off in the configuration"));
    // The verdict depends on how busy the machine is at that moment, so either one is accepted.
    EXPECT_TRUE(line_starting(lines, "ok   system: ") || line_starting(lines, "warn system: "));
}

using DoctorBinaryOnADevice = DoctorBinary;

TEST_F(DoctorBinaryOnADevice, ChecksTheGpuRecordsAndPasses)
{
    // The fixture is DoctorBinary under another name and does not look for a device, so the test
    // does it itself.
    if (const auto reason = testing::missing_device()) {
        GTEST_SKIP() << "skipped: no Vulkan device: " << *reason;
    }
    const ProcessResult r = doctor();
    // Warnings do not change the exit status, so this holds on a software rasterizer too, although
    // that draws one.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const auto lines = lines_of(r.out);
    EXPECT_TRUE(line_starting(lines, "ok   adapters: ")) << r.out;
    EXPECT_TRUE(line_starting(lines, "ok   gpu-records: 16384 records identical to the CPU engine's")) << r.out;
    EXPECT_TRUE(line_starting(lines, "ok   vulkan: loader ")) << r.out;
    // A software rasterizer, and only that, draws the warning with both throughputs.
    const auto picked = line_starting(lines, "ok   adapters: ");
    ASSERT_TRUE(picked) << r.out;
    const auto warning = line_starting(lines, "warn adapter: ");
    // Compares two truth values, so it fails both when a software adapter gets no warning and when
    // a hardware one gets it.
    EXPECT_EQ(picked->find(" (Cpu, ") != std::string::npos, warning.has_value()) << r.out;
    if (warning) {
        EXPECT_NE(warning->find(" cfg/s on 4096 configurations); "), std::string::npos) << *warning;
    }
}

TEST_F(DoctorBinary, AConfigurationThatDoesNotLoadFailsAndSkipsTheEndpoint)
{
    // Replaces the valid file from SetUp. The driver variables are set again below so that the
    // number of failures is the same on every machine.
    testing::write_file(home.path() / ".vindrel" / "config.toml", "[user\n");
    const ProcessResult r = doctor({{"VK_ICD_FILENAMES", "/nonexistent.json"}, {"VK_DRIVER_FILES", "/nonexistent.json"}});
    EXPECT_EQ(r.status, 1);
    // The two are the configuration and the missing adapter; the endpoint that could not be
    // checked is only a warning.
    EXPECT_EQ(r.err, "Error: 2 checks failed\n");
    const auto lines = lines_of(r.out);
    EXPECT_TRUE(line_starting(lines, "fail config: invalid config TOML at ")) << r.out;
    EXPECT_TRUE(line_starting(lines, "warn endpoint: not checked: the configuration does not load")) << r.out;
}

}  // namespace
}  // namespace vindrel
