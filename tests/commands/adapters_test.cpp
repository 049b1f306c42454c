/*
 * Checks how GPU adapters are listed, selected and given rounds, first through the listing
 * functions with made-up adapters, then through the program run as a child process. The in-process
 * tests compare fixed text and JSON, and one replaces the enumeration call so that no adapter is
 * found. The process tests find the host's lavapipe library, register it twice through manifests
 * in a temporary directory and skip where it is missing. Their fixture keeps the temporary home
 * and the environment that its runs share, so a test writes its configuration and sets up any
 * fault before it starts the run that needs them.
 */
#include "commands/adapters.hpp"

#include <dlfcn.h>
#include <link.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "api/loopback_server.hpp"
#include "config/config.hpp"
#include "core/json_text.hpp"
#include "gpu/vulkan/fake_vulkan.hpp"
#include "gpu/webgpu/device.hpp"
#include "gpu/webgpu/fake_webgpu.hpp"
#include "gpu/webgpu/gpu_device.hpp"
#include "support/fault_library.hpp"
#include "support/process.hpp"

namespace vindrel {
namespace {

using testing::FakeVulkan;
using testing::FakeWebGpu;
using testing::http_response;
using testing::LoopbackServer;
using testing::ProcessResult;
using testing::ReceivedRequest;
using testing::reply_with;
using testing::run_vindrel;
using testing::RunningProcess;
using testing::RunSpec;
using testing::ServerConnection;
using testing::TempDir;

// One adapter with a bus address and a known vendor, one with neither, so both forms of the
// selector, the `pci` field and the vendor text are exercised by the same data.
std::vector<ListedAdapter> two_adapters()
{
    return {
        {.index = 1,
            .selector = "pci:0000:01:00.0",
            .pci = PciAddress{0, 1, 0, 0},
            .target = {.details = {.name = "AMD Radeon RX 6800",
                           .vendor_id = 0x1002,
                           .backend = WGPUBackendType_Vulkan,
                           .type = WGPUAdapterType_DiscreteGPU,
                           .driver = "radv",
                           .driver_info = "Mesa 22.3.6",
                           .device_id = 0x73bf}},
            .best = true,
            .selected = true},
        {.index = 2,
            .selector = "2",
            .pci = std::nullopt,
            .target = {.details = {.name = "llvmpipe (LLVM 15.0.6, 256 bits)",
                           .vendor_id = 0x10005,
                           .backend = WGPUBackendType_Vulkan,
                           .type = WGPUAdapterType_CPU,
                           .driver = "llvmpipe",
                           .driver_info = "Mesa 22.3.6 (LLVM 15.0.6)"}},
            .best = false,
            .selected = false},
    };
}

TEST(AdaptersOutput, TableAlignsItsColumnsUnderAHeading)
{
    // Each column is as wide as its longest cell plus two spaces: the 32 characters of the
    // llvmpipe name put TYPE 34 characters after the start of NAME. The last column gets no
    // padding, so "yes" and "no" end their lines.
    EXPECT_EQ(adapters_table(two_adapters()),
        "INDEX  SELECTOR          NAME                              TYPE         DRIVER    SELECTED\n"
        "1      pci:0000:01:00.0  AMD Radeon RX 6800                DiscreteGpu  radv      yes\n"
        "2      2                 llvmpipe (LLVM 15.0.6, 256 bits)  Cpu          llvmpipe  no\n");
    // With no rows the headings alone set the widths, so two spaces part them everywhere.
    EXPECT_EQ(adapters_table({}), "INDEX  SELECTOR  NAME  TYPE  DRIVER  SELECTED\n");
}

TEST(AdaptersOutput, JsonListsOneObjectPerAdapter)
{
    // Both sides are parsed before they are compared, so key order and white space in the output
    // are free to change.
    const Json listed = Json::parse(adapters_json(two_adapters()));
    // Vendor 0x1002 is given by name, while 0x10005 falls back to its number in hexadecimal. A
    // missing bus address is an explicit null, not an absent key, and `best` does not appear in
    // the output at all.
    EXPECT_EQ(listed, Json::parse(R"json([
        {"index": 1, "selector": "pci:0000:01:00.0", "pci": "0000:01:00.0", "name": "AMD Radeon RX 6800",
         "device_type": "DiscreteGpu", "backend": "Vulkan", "driver": "radv", "driver_info": "Mesa 22.3.6",
         "vendor": "AMD", "selected": true},
        {"index": 2, "selector": "2", "pci": null, "name": "llvmpipe (LLVM 15.0.6, 256 bits)",
         "device_type": "Cpu", "backend": "Vulkan", "driver": "llvmpipe", "driver_info": "Mesa 22.3.6 (LLVM 15.0.6)",
         "vendor": "pci:0x10005", "selected": false}
    ])json"));
    // The text itself is compared here, so the empty listing must keep its closing newline.
    EXPECT_EQ(adapters_json({}), "[]\n");
}

using AdaptersOnADevice = testing::VulkanDeviceTest;

// With no adapter listed, the table would be a bare heading: the command says so on standard error instead and
// points at doctor, which tells why; the JSON listing stays a list, empty.
TEST_F(AdaptersOnADevice, SaysWhenItFindsNoAdapterAndPointsAtDoctor)
{
    // The table starts from the real WebGPU functions and this test overrides just the
    // enumeration, which reports zero adapters and leaves the caller's array untouched.
    FakeWebGpu webgpu(testing::real_webgpu());
    webgpu.overrides.wgpuInstanceEnumerateAdapters
        = [](WGPUInstance, const WGPUInstanceEnumerateAdapterOptions*, WGPUAdapter*) { return std::size_t{0}; };
    FakeVulkan vulkan;
    for (const ListingFormat format : {ListingFormat::Table, ListingFormat::Json}) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // Both captures are taken back before the first ASSERT, since a failing ASSERT returns
        // from the test and would leave the streams redirected.
        const Status listed = run_adapters(webgpu.table, vulkan.table, GpuConfig{}, format);
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(listed) << render_chain(listed.error());
        EXPECT_EQ(out, format == ListingFormat::Json ? "[]\n" : "");
        EXPECT_EQ(err, "no GPU adapter found; `vindrel doctor` tells why\n");
    }
}

// The library the Vulkan loader opens for `manifest`'s `library_path`: an absolute path as it is, a relative one
// from the manifest's directory, and a bare file name (Debian 13's manifest) wherever dlopen finds it. Opened to
// be sure: like the loader, dlopen passes over a driver of another architecture, which a multiarch host lists too
// (lvp_icd.aarch64.json beside lvp_icd.x86_64.json).
std::optional<std::filesystem::path> driver_library(const std::filesystem::path& manifest, const std::string& library)
{
    // A bare name must stay bare: joined to the directory it would contain a slash, and dlopen
    // would then open that one path and not search. A relative "../lib/x.so" in
    // /usr/share/vulkan/icd.d becomes "/usr/share/vulkan/icd.d/../lib/x.so", independent of the
    // working directory.
    const std::string name = library.find('/') == std::string::npos || std::filesystem::path(library).is_absolute()
        ? library
        : (manifest.parent_path() / library).string();
    void* handle = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
    // There is no handle to query or close here, and the caller goes on to the next manifest.
    if (handle == nullptr) {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> found;
    // The link map tells which file dlopen settled on, the only way to learn the path behind a
    // bare name. Its `l_name` belongs to the loaded library, so it is copied into `found` before
    // dlclose can release it.
    if (link_map* map = nullptr; ::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) {
        found = map->l_name;
    }
    ::dlclose(handle);
    // Still empty when dlinfo failed, which the caller treats like a library that did not open.
    return found;
}

// The host's lavapipe driver, or nothing where it is not installed.
std::optional<std::filesystem::path> lavapipe_library()
{
    // With an error code, a missing directory gives an empty iteration and not an exception, so a
    // host without Vulkan drivers ends in a skipped test.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/share/vulkan/icd.d", error)) {
        std::ifstream in(entry.path());
        // Parsing without exceptions turns a broken or unreadable manifest into a discarded value,
        // which the next check passes over.
        const Json manifest = Json::parse(in, nullptr, false);
        if (manifest.is_discarded() || !manifest.contains("ICD")) {
            continue;
        }
        const std::string library = manifest["ICD"].value("library_path", "");
        if (library.find("libvulkan_lvp") != std::string::npos) {
            // A match that cannot be opened does not end the search, as a later manifest may name
            // the same driver for this architecture.
            if (auto found = driver_library(entry.path(), library)) {
                return found;
            }
        }
    }
    return std::nullopt;
}

// lavapipe registered twice, the second time as a copy under another name: two devices of type Cpu with no bus
// address, named by their indices.
class TwoLavapipes : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp also keeps the test body from running, so the tests can count on both
        // manifests being there.
        const auto library = lavapipe_library();
        if (!library) {
            GTEST_SKIP() << "lavapipe is not installed here";
        }
        // The dynamic linker recognises a library it has already loaded by its file, so a symbolic
        // link would yield the same library again. A real copy is loaded as a second one, with its
        // own state.
        const auto copy = drivers_.path() / "libvulkan_lvp_copy.so";
        std::filesystem::copy_file(*library, copy);
        std::string manifests;
        for (const auto& [name, path] : {std::pair{"first.json", *library}, std::pair{"second.json", copy}}) {
            // The stream is a temporary that closes at the end of this statement, so the manifest
            // is complete on disk before a child process reads it.
            std::ofstream(drivers_.path() / name) << Json{{"file_format_version", "1.0.0"},
                {"ICD",
                    {{"library_path", path.string()},
                        {"api_version", "1.1.0"}}}}.dump();
            // The separator goes only between entries, giving "first.json:second.json" with their
            // full paths.
            if (!manifests.empty()) {
                manifests += ':';
            }
            manifests += (drivers_.path() / name).string();
        }
        // Newer Vulkan loaders read VK_DRIVER_FILES and older ones VK_ICD_FILENAMES. Either one
        // replaces the loader's usual search, so the host's other drivers do not add adapters and
        // the indices stay 1 and 2.
        env_ = {{"VK_ICD_FILENAMES", manifests}, {"VK_DRIVER_FILES", manifests}};
        // The sanitized run preloads lavapipe so that memory it keeps stays reachable once the loader unloads it;
        // the copy, a library of its own, needs the same.
        if (const char* preloaded = std::getenv("LD_PRELOAD")) {
            // What was preloaded already is kept behind the copy, because this value takes the
            // place of the inherited one in the child.
            env_["LD_PRELOAD"] = copy.string() + ":" + preloaded;
        }
    }

    ProcessResult vindrel(std::vector<std::string> args) const { return run_vindrel(run_settings(std::move(args))); }

    // Copies `env_` as it is now: a change made to the fixture afterwards does not reach settings
    // already built.
    RunSpec run_settings(std::vector<std::string> args) const
    {
        return {.args = std::move(args), .home = home_.path(), .extra_env = env_};
    }

    // `gpu_table` is raw TOML appended to the written configuration, so callers begin it with a
    // newline and its own [gpu] heading.
    void write_config(const AppConfig& config, const std::string& gpu_table = "") const
    {
        testing::write_file(home_.path() / ".vindrel" / "config.toml", to_toml(config) + gpu_table);
    }

    // Puts the fault library in front of the real WebGPU library for every later run, hanging at the read-back of
    // a round on the adapter `adapter` lists first.
    void hang_on_adapter(const std::string& adapter)
    {
        // Insert leaves existing keys alone, so the first adapter named in a test stays the one
        // that hangs. Call this before building the settings of the run that is to hang.
        env_.insert({{"LD_LIBRARY_PATH", VINDREL_FAULT_LIBRARY_DIR}, {"VINDREL_FAULT_REAL", VINDREL_REAL_WEBGPU},
            {"VINDREL_FAULT_AT", "readback"}, {"VINDREL_FAULT_DO", "hang"}, {"VINDREL_FAULT_ADAPTER", adapter}});
    }

private:
    // Members rather than locals of SetUp, so that the manifests and the copied library last as
    // long as the test that uses them.
    TempDir drivers_;
    TempDir home_;
    std::map<std::string, std::string> env_;
};

// Returns the matching lines in their order and without their newlines, so a test can compare both
// the content and the sequence of a report's lines.
std::vector<std::string> lines_starting(const std::string& text, std::string_view start)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(start)) {
            out.push_back(line);
        }
    }
    return out;
}

TEST_F(TwoLavapipes, AreListedAsTwoSoftwareAdaptersOfWhichTheDefaultsSelectOne)
{
    const ProcessResult json = vindrel({"adapters", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const Json listed = Json::parse(json.out);
    ASSERT_EQ(listed.size(), 2U) << json.out;
    int selected = 0;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        // Indices count from 1, and with no bus address the selector is that same number as text.
        EXPECT_EQ(listed[i]["index"], i + 1);
        EXPECT_EQ(listed[i]["selector"], std::to_string(i + 1));
        EXPECT_TRUE(listed[i]["pci"].is_null());
        EXPECT_EQ(listed[i]["device_type"], "Cpu");
        EXPECT_EQ(listed[i]["backend"], "Vulkan");
        selected += listed[i]["selected"].get<bool>() ? 1 : 0;
    }
    // Without a configuration exactly one of two equal software adapters is chosen, neither none
    // nor both.
    EXPECT_EQ(selected, 1);

    const ProcessResult table = vindrel({"adapters"});
    ASSERT_EQ(table.status, 0) << table.err;
    // The selectors are one character long here, so the heading sets the width and NAME follows
    // after two spaces.
    EXPECT_TRUE(table.out.starts_with("INDEX  SELECTOR  NAME")) << table.out;
    // One heading and two rows.
    EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), 3) << table.out;

    // The configuration's choice decides the last column; a selector that matches nothing is a warning here.
    write_config(AppConfig{}, "\n[gpu]\nadapters = [\"1\", \"2\", \"7\"]\n");
    const ProcessResult chosen = vindrel({"adapters", "--json"});
    ASSERT_EQ(chosen.status, 0) << chosen.err;
    for (const Json& adapter : Json::parse(chosen.out)) {
        EXPECT_TRUE(adapter["selected"].get<bool>());
    }
    // The whole of standard error is compared, so selectors 1 and 2 must cause no warning.
    EXPECT_EQ(chosen.err, "warning: gpu.adapters names 7, which matches no adapter\n");
}

TEST_F(TwoLavapipes, BenchRunsOneRoundOnEachAdapterNamed)
{
    const ProcessResult both = vindrel({"bench", "--no-submit", "--configs", "64", "--adapter", "1,2"});
    ASSERT_EQ(both.status, 0) << both.err;
    EXPECT_TRUE(both.err.empty()) << both.err;
    EXPECT_EQ(lines_starting(both.out, "round on"),
        (std::vector<std::string>{"round on adapter 1 (1)", "round on adapter 2 (2)"}));
    EXPECT_EQ(lines_starting(both.out, "  mode:"),
        (std::vector<std::string>{"  mode: gpu_compute_native", "  mode: gpu_compute_native"}));
    // Each round prints its 11-line report, as counted for a single round below, under one "round
    // on" line: 12 lines for each of two adapters.
    EXPECT_EQ(std::count(both.out.begin(), both.out.end(), '\n'), 2 * 12) << both.out;
    EXPECT_TRUE(both.out.starts_with("round on adapter 1 (1)\nVindrel Native bench\n")) << both.out;

    // One round is printed as a single round always was: no line before its report.
    for (const std::vector<std::string>& args :
        {std::vector<std::string>{"bench", "--no-submit", "--configs", "64", "--adapter", "2"},
            std::vector<std::string>{"bench", "--no-submit", "--configs", "64"}}) {
        // The number of arguments tells the cases apart in a failure: 6 with an adapter named, 4
        // when the defaults choose.
        SCOPED_TRACE(args.size());
        const ProcessResult one = vindrel(args);
        ASSERT_EQ(one.status, 0) << one.err;
        EXPECT_TRUE(one.out.starts_with("Vindrel Native bench\n  engine: ")) << one.out;
        EXPECT_EQ(std::count(one.out.begin(), one.out.end(), '\n'), 11) << one.out;
        EXPECT_NE(one.out.find("  mode: gpu_compute_native\n"), std::string::npos) << one.out;
    }
}

TEST_F(TwoLavapipes, ASelectorThatMatchesNothingIsAnErrorNamingTheAdapters)
{
    // lavapipe has no bus address, so this selector cannot match. `run` takes it from the
    // configuration, while `bench` is given 9 on its command line.
    write_config(AppConfig{}, "\n[gpu]\nadapters = [\"pci:0000:03:00.0\"]\n");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"bench", "--no-submit", "--adapter", "9"},
             std::vector<std::string>{"run", "--once"}}) {
        SCOPED_TRACE(args.front());
        const ProcessResult r = vindrel(args);
        EXPECT_EQ(r.status, 1);
        // The selector is rejected before any round has printed something.
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_TRUE(r.err.starts_with("Error: no adapter matches the selector ")) << r.err;
        // Only the index and the opening quote are matched, because the adapter's name varies with
        // the installed Mesa and LLVM.
        EXPECT_NE(r.err.find("the adapters are 1 \""), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(", 2 \""), std::string::npos) << r.err;
    }
}

TEST_F(TwoLavapipes, DoctorChecksTheRecordsOfEachSelectedAdapter)
{
    AppConfig config;
    config.api.submit = false;
    write_config(config, "\n[gpu]\nadapters = [\"2\", \"1\"]\nexclude = [\"5\"]\n");
    const ProcessResult r = vindrel({"doctor"});
    // The unmatched exclusion below is only a warning and leaves the exit status at 0.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The configuration names 2 before 1, yet the checks come in the order of the adapters'
    // indices.
    EXPECT_EQ(lines_starting(r.out, "ok   gpu-records"),
        (std::vector<std::string>{"ok   gpu-records: adapter 1 (1): 16384 records identical to the CPU engine's",
            "ok   gpu-records: adapter 2 (2): 16384 records identical to the CPU engine's"}))
        << r.out;
    EXPECT_EQ(lines_starting(r.out, "warn gpu.exclude"),
        (std::vector<std::string>{"warn gpu.exclude: 5 matches no adapter and is ignored"}));
    EXPECT_EQ(lines_starting(r.out, "ok   adapter ").size(), 2U) << r.out;
}

// The signal comes while the server holds back its answer to the first round: that round still prints the
// answer, and the pass starts no second round.
TEST_F(TwoLavapipes, ASignalLetsTheRoundInProgressFinishAndStartsNoOther)
{
    using namespace std::chrono_literals;
    // The one-second pause is the window in which the signal has to arrive; the 10 ms polling
    // below uses up little of it.
    LoopbackServer server([](ServerConnection& connection, const ReceivedRequest&) {
        std::this_thread::sleep_for(1s);
        connection.send(http_response(200, "OK", R"({"id":7})"));
    });
    AppConfig config;
    config.api.endpoint = server.url();
    config.compute.workload = "light";
    write_config(config);
    RunningProcess bench(run_settings({"bench", "--adapter", "1,2"}));
    // The limit covers start-up and the first round's computation, and keeps the test from waiting
    // forever if nothing is submitted.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (server.requests().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(server.requests().size(), 1U) << "the submission never arrived";
    bench.send_signal(SIGTERM);
    const auto result = bench.wait(30s);
    ASSERT_TRUE(result) << "bench went on after its round";
    EXPECT_EQ(result->status, 0) << result->err;
    EXPECT_TRUE(result->out.starts_with("round on adapter 1 (1)\n")) << result->out;
    // The server's compact answer is printed indented, and as the last thing in the output, so
    // nothing of a second round follows it.
    EXPECT_TRUE(result->out.ends_with("  submit: {\n  \"id\": 7\n}\n")) << result->out;
    EXPECT_EQ(lines_starting(result->out, "round on").size(), 1U) << result->out;
    // Counted again after the process has ended, which catches a second submission that printed
    // nothing.
    EXPECT_EQ(server.requests().size(), 1U);
}

TEST_F(TwoLavapipes, RunOncePostsOneDocumentPerAdapter)
{
    LoopbackServer server(reply_with(http_response(200, "OK", R"({"accepted":true})")));
    AppConfig config;
    config.api.endpoint = server.url();
    config.compute.max_cpu_pct = 1000.0F;
    config.compute.workload = "light";
    write_config(config);
    const ProcessResult r = vindrel({"run", "--once", "--adapter", "1,2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_starting(r.out, "round on").size(), 2U) << r.out;
    // Taken after the process has ended, so both submissions are in. The mode in each body shows
    // that neither round was replaced by a CPU round.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2U);
    for (const auto& request : requests) {
        EXPECT_NE(request.body.find(R"("mode":"gpu_compute_native")"), std::string::npos) << request.body;
    }
}

// One adapter's driver hangs in every round: its round is stopped at the round timeout, the pass's CPU round runs
// in its place, and after three passes it is set aside, while the other adapter keeps its GPU rounds and `status`
// stays healthy.
TEST_F(TwoLavapipes, RunSetsAsideTheAdapterWhoseRoundsHang)
{
    // The fault library works only if LD_LIBRARY_PATH puts it ahead of the real one; otherwise
    // nothing would hang and the loop below would run out its three minutes.
    if (!testing::library_path_comes_first) {
        GTEST_SKIP() << testing::no_library_in_front;
    }
    AppConfig config;
    config.api.submit = false;
    config.compute.workload = "light";
    config.compute.interval_sec = 5;
    config.compute.max_cpu_pct = 100.0F;
    write_config(config, "\n[gpu]\nadapters = [\"1\", \"2\"]\nround_timeout_sec = 5\n");
    // Has to come before run_settings, which copies the environment for the long-running process.
    hang_on_adapter("2");
    RunningProcess run(run_settings({"run"}));
    std::optional<Json> adapter_two;
    std::optional<Json> adapter_one;
    // Three rounds stopped after 5 s each take at least 15 s, so three minutes leave ample room
    // for start-up, the other rounds and the pauses between passes.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        !adapter_two && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const ProcessResult status = vindrel({"status", "--json"});
        const Json document = Json::parse(status.out, nullptr, false);
        // An early query may find no usable status yet, so it is simply repeated.
        if (document.is_discarded() || !document.contains("adapters")) {
            continue;
        }
        for (const Json& adapter : document["adapters"]) {
            if (adapter["selector"] == "2" && !adapter["set_aside_until"].is_null()) {
                adapter_two = adapter;
            }
            // Refreshed from every document, so when the loop ends on adapter 2 being set aside,
            // both records come from the same one and their counts belong together.
            if (adapter["selector"] == "1") {
                adapter_one = adapter;
            }
        }
    }
    ASSERT_TRUE(adapter_two.has_value());
    // Three passes, each with one timeout and one CPU round in its place. A stopped process counts
    // as a timeout and not as a crash.
    EXPECT_EQ((*adapter_two)["cpu_fallbacks"], 3);
    EXPECT_EQ((*adapter_two)["gpu_timeouts"], 3);
    EXPECT_EQ((*adapter_two)["gpu_crashes"], 0);
    EXPECT_EQ((*adapter_two)["gpu_rounds"], 0);
    ASSERT_TRUE(adapter_one.has_value());
    // A lower bound, since this adapter's rounds are not held to the count at which the other is
    // set aside.
    EXPECT_GE((*adapter_one)["gpu_rounds"].get<int>(), 3);
    EXPECT_EQ((*adapter_one)["cpu_fallbacks"], 0);
    EXPECT_EQ(vindrel({"status"}).status, 0);
    run.send_signal(SIGTERM);
    const auto ended = run.wait(std::chrono::seconds(30));
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->status, 0) << ended->err;
    // The "5 s" in the message is the configured round_timeout_sec, so a changed timeout above
    // needs a changed text here.
    EXPECT_NE(ended->err.find("warning: adapter 2 (2) is set aside for an hour: its GPU round failed in 3 passes in a "
                              "row, the last time with: GPU round did not finish within 5 s; its process was stopped"),
        std::string::npos)
        << ended->err;
}

}  // namespace
}  // namespace vindrel
