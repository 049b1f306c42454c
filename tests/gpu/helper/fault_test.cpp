// A driver that hangs, crashes or aborts, as the fault library in front of the real WebGPU library makes it: the
// helper process takes the fault, and vindrel goes on with that adapter's GPU failure.
#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "gpu/webgpu/gpu_device.hpp"
#include "support/fault_library.hpp"
#include "support/process.hpp"

namespace vindrel {
namespace {

using namespace std::chrono_literals;
using testing::ProcessResult;
using testing::RunningProcess;
using testing::RunSpec;
using testing::TempDir;

using Clock = std::chrono::steady_clock;

// The processes whose environment holds `mark`: the vindrel under test and the helpers it started.
std::vector<pid_t> processes_marked(const std::string& mark)
{
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string environment = testing::read_file(entry.path() / "environ");
        if (environment.find(mark + '\0') != std::string::npos) {
            found.push_back(static_cast<pid_t>(std::stoi(name)));
        }
    }
    return found;
}

// Waits for `check` to hold, up to `limit`.
template <typename Check>
bool eventually(Check check, std::chrono::milliseconds limit)
{
    for (const auto until = Clock::now() + limit; Clock::now() < until;) {
        if (check()) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return check();
}

class FaultBinary : public testing::VulkanDeviceTest {
protected:
    void SetUp() override
    {
        if (!testing::library_path_comes_first) {
            GTEST_SKIP() << testing::no_library_in_front;
        }
        VulkanDeviceTest::SetUp();
    }

    // A run of vindrel with the fault library in front of the real library, faulting as `at` and `what` say;
    // every process it starts carries this test's mark.
    RunSpec faulty(std::vector<std::string> args, const std::string& at, const std::string& what) const
    {
        return {.args = std::move(args),
            .home = home_.path(),
            .extra_env = {{"LD_LIBRARY_PATH", VINDREL_FAULT_LIBRARY_DIR}, {"VINDREL_FAULT_REAL", VINDREL_REAL_WEBGPU},
                {"VINDREL_FAULT_AT", at}, {"VINDREL_FAULT_DO", what}, {"VINDREL_FAULT_MARK", mark_}}};
    }

    void write_config(const std::string& gpu_table) const
    {
        AppConfig config;
        config.api.submit = false;
        testing::write_file(home_.path() / ".vindrel" / "config.toml", to_toml(config) + gpu_table);
    }

    // No process of this test is left once vindrel has ended.
    void expect_none_left() const
    {
        EXPECT_TRUE(eventually([&] { return processes_marked(marker()).empty(); }, 5s));
    }

    // The helper of this test, once it runs.
    std::optional<pid_t> helper_running() const
    {
        for (const pid_t pid : processes_marked(marker())) {
            std::error_code ec;
            const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
            if (exe.filename() == "vindrel-gpu") {
                return pid;
            }
        }
        return std::nullopt;
    }

    [[nodiscard]] std::string marker() const { return "VINDREL_FAULT_MARK=" + mark_; }

private:
    TempDir home_;
    std::string mark_ = std::to_string(::getpid()) + "-" + std::to_string(Clock::now().time_since_epoch().count());
};

TEST_F(FaultBinary, ACrashOrAnAbortInABenchRoundIsACpuRoundNamingTheSignal)
{
    const struct {
        const char* at;
        const char* what;
        std::string warning;
    } cases[] = {
        {"readback", "segv", "GPU round ended by signal 11 (SIGSEGV)\n"},
        {"pipeline", "segv", "GPU round ended by signal 11 (SIGSEGV)\n"},
        {"readback", "abort",
            "GPU round ended by signal 6 (SIGABRT): thread '<unnamed>' panicked at fault library: readback\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.at) + " " + c.what);
        const ProcessResult r = testing::run_vindrel(faulty({"bench", "--no-submit"}, c.at, c.what));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("  mode: cpu_fallback_native\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("  best: id="), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "warning: GPU unavailable, this round runs on the CPU: " + c.warning);
        expect_none_left();
    }
}

TEST_F(FaultBinary, AHangInABenchRoundEndsAtTheRoundTimeout)
{
    write_config("\n[gpu]\nround_timeout_sec = 5\n");
    const auto start = Clock::now();
    const ProcessResult r = testing::run_vindrel(faulty({"bench", "--no-submit"}, "poll", "hang"));
    EXPECT_LT(Clock::now() - start, 25s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  mode: cpu_fallback_native\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err,
        "warning: GPU unavailable, this round runs on the CPU: GPU round did not finish within 5 s; its process was "
        "stopped\n");
    expect_none_left();
}

// While the helper hangs in the driver, vindrel itself holds neither the WebGPU library nor a Vulkan library; the
// first SIGTERM gives the helper 10 s more, then the round completes on the CPU.
TEST_F(FaultBinary, AStopDuringAHangEndsTheRoundOnTheCpuWithinTenSeconds)
{
    RunningProcess bench(faulty({"bench", "--no-submit"}, "readback", "hang"));
    ASSERT_TRUE(eventually([&] { return helper_running().has_value(); }, 30s));
    const std::string maps = testing::read_file("/proc/" + std::to_string(bench.pid()) + "/maps");
    EXPECT_FALSE(maps.empty());
    EXPECT_EQ(maps.find("wgpu_native"), std::string::npos) << maps;
    EXPECT_EQ(maps.find("libvulkan"), std::string::npos) << maps;
    const std::string helper_maps = testing::read_file("/proc/" + std::to_string(*helper_running()) + "/maps");
    EXPECT_NE(helper_maps.find("wgpu_native"), std::string::npos);

    const auto stopped = Clock::now();
    bench.send_signal(SIGTERM);
    const auto r = bench.wait(30s);
    ASSERT_TRUE(r.has_value());
    EXPECT_LT(Clock::now() - stopped, 15s);
    EXPECT_EQ(r->status, 0) << r->err;
    EXPECT_NE(r->out.find("  mode: cpu_fallback_native\n"), std::string::npos) << r->out;
    EXPECT_EQ(r->err,
        "warning: GPU unavailable, this round runs on the CPU: GPU round did not finish within 10 s of the stop "
        "request; its process was stopped\n");
    expect_none_left();
}

TEST_F(FaultBinary, ASecondStopSignalEndsAtOnceAndTheHelperWithIt)
{
    RunningProcess bench(faulty({"bench", "--no-submit"}, "readback", "hang"));
    ASSERT_TRUE(eventually([&] { return helper_running().has_value(); }, 30s));
    // Two signals sent at once may arrive as one, so one is sent every half second until it ends: well before the
    // first signal's 10 s are over.
    const auto stopped = Clock::now();
    std::optional<ProcessResult> r;
    while (!r && Clock::now() - stopped < 30s) {
        bench.send_signal(SIGTERM);
        r = bench.wait(500ms);
    }
    ASSERT_TRUE(r.has_value());
    EXPECT_LT(Clock::now() - stopped, 8s);
    EXPECT_EQ(r->status, 128 + SIGTERM);
    expect_none_left();
}

TEST_F(FaultBinary, AHangInTheSurveyLetsThePassRunItsCpuRound)
{
    const ProcessResult r = testing::run_vindrel(faulty({"bench", "--no-submit"}, "enumerate", "hang"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  mode: cpu_fallback_native\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err,
        "warning: GPU unavailable, this round runs on the CPU: could not list the GPU adapters: GPU adapter survey "
        "did not finish within 20 s; its process was stopped\n");
    expect_none_left();
}

TEST_F(FaultBinary, DoctorUnderAHangEndsWithinThirtySeconds)
{
    write_config("");
    for (const char* at : {"enumerate", "poll"}) {
        SCOPED_TRACE(at);
        const auto start = Clock::now();
        const ProcessResult r = testing::run_vindrel(faulty({"doctor"}, at, "hang"));
        EXPECT_LT(Clock::now() - start, 30s);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.out.find("did not finish within"), std::string::npos) << r.out;
        expect_none_left();
    }
}

// A killed vindrel leaves no helper behind: the helper ends with its parent.
TEST_F(FaultBinary, AKilledRunLeavesNoHelper)
{
    RunningProcess run(faulty({"run", "--once"}, "readback", "hang"));
    ASSERT_TRUE(eventually([&] { return helper_running().has_value(); }, 30s));
    run.send_signal(SIGKILL);
    ASSERT_TRUE(run.wait(10s).has_value());
    expect_none_left();
}

}  // namespace
}  // namespace vindrel
