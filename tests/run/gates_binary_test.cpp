// The gates of a pass as `vindrel run` meets them on a real host: a pause mark made by `vindrel pause`, compute hours
// that exclude now, and a battery laid over sysfs in a mount namespace of the test's own.
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "config/hours.hpp"
#include "support/process.hpp"

namespace vindrel {
namespace {

using testing::ProcessResult;
using testing::RunSpec;
using testing::TempDir;
using testing::run_vindrel;

std::size_t count_lines(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A home whose configuration runs a short round without submitting, whatever the host's load, with `compute_extra`
// added to its [compute] table.
class GatesBinary : public ::testing::Test {
protected:
    void SetUp() override { write_config(""); }

    void write_config(const std::string& compute_extra) const
    {
        AppConfig config;
        config.api.submit = false;
        config.compute.max_cpu_pct = 1000.0F;
        config.compute.workload = "light";
        std::string text = to_toml(config);
        text.insert(text.find("[compute]\n") + 10, compute_extra);
        testing::write_file(home.path() / ".vindrel" / "config.toml", text);
    }

    ProcessResult vindrel(std::vector<std::string> args) const
    {
        args.insert(args.end(), {"--state-dir", state.path().string()});
        return run_vindrel({.args = std::move(args), .home = home.path(), .extra_env = {{"TZ", "UTC"}}});
    }

    TempDir home;
    TempDir state;
};

TEST_F(GatesBinary, APauseSkipsEveryPassUntilResume)
{
    const ProcessResult timed = vindrel({"pause", "--for", "1m"});
    ASSERT_EQ(timed.status, 0) << timed.err;
    EXPECT_TRUE(timed.out.starts_with("paused until ")) << timed.out;
    EXPECT_TRUE(timed.out.ends_with("+00:00\n")) << timed.out;
    const ProcessResult skipped = vindrel({"run", "--once"});
    ASSERT_EQ(skipped.status, 0) << skipped.err;
    EXPECT_EQ(skipped.out, "skip: " + timed.out) << "a paused pass runs nothing";

    ASSERT_EQ(vindrel({"pause"}).out, "paused until vindrel resume\n");
    EXPECT_EQ(vindrel({"run", "--once"}).out, "skip: paused\n");

    EXPECT_EQ(vindrel({"resume"}).out, "resumed\n");
    EXPECT_EQ(vindrel({"resume"}).out, "not paused\n");
    const ProcessResult ran = vindrel({"run", "--once"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(count_lines(ran.out), 11U) << ran.out;
}

TEST_F(GatesBinary, HoursThatExcludeNowSkipWithTheNextWindow)
{
    // A window that starts two hours from now (UTC) and lasts one hour.
    const auto now = std::chrono::floor<std::chrono::minutes>(std::chrono::system_clock::now());
    const auto minutes = [](std::chrono::system_clock::time_point t) {
        const auto since_midnight = t - std::chrono::floor<std::chrono::days>(t);
        return clock_text(static_cast<std::uint16_t>(std::chrono::floor<std::chrono::minutes>(since_midnight).count()));
    };
    const std::string start = minutes(now + std::chrono::hours(2));
    write_config("hours = [\"" + start + "-" + minutes(now + std::chrono::hours(3)) + "\"]\n");
    const ProcessResult r = vindrel({"run", "--once"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "skip: outside compute hours (next window at " + start + ")\n");

    write_config("hours = [\"00:00-00:00\"]\n");
    EXPECT_EQ(count_lines(vindrel({"run", "--once"}).out), 11U) << "the whole day";

    write_config("hours = [\"25:00-07:00\"]\n");
    const ProcessResult malformed = vindrel({"run", "--once"});
    EXPECT_EQ(malformed.status, 1);
    EXPECT_NE(malformed.err.find("compute.hours"), std::string::npos) << malformed.err;
    EXPECT_NE(malformed.err.find("25:00-07:00"), std::string::npos) << malformed.err;
}

// sysfs as a laptop on battery shows it, laid over the host's in a mount namespace of its own; needs root.
TEST_F(GatesBinary, ABatteryThatDischargesSkipsThePassUnlessAllowed)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "skipped: mounting over sysfs needs root";
    }
    const std::string supplies = "/sys/class/power_supply";
    const std::string script = "mount -t tmpfs none " + supplies + " && mkdir " + supplies + "/BAT0 " + supplies
        + "/AC && echo Battery > " + supplies + "/BAT0/type && echo System > " + supplies
        + "/BAT0/scope && echo Discharging > " + supplies + "/BAT0/status && echo Mains > " + supplies
        + "/AC/type && echo 0 > " + supplies + "/AC/online && exec \"$0\" \"$@\"";
    const auto on_battery = [&] {
        return run_vindrel({.program = "/usr/bin/unshare",
            .args = {"-m", "--propagation", "private", "sh", "-c", script, VINDREL_BINARY, "run", "--once",
                "--state-dir", state.path().string()},
            .home = home.path(),
            .extra_env = {}});
    };
    const ProcessResult skipped = on_battery();
    if (skipped.status != 0 && skipped.out.empty()) {
        GTEST_SKIP() << "skipped: no mount namespace here: " << skipped.err;
    }
    EXPECT_EQ(skipped.out, "skip: on battery\n") << skipped.err;

    write_config("on_battery = true\n");
    const ProcessResult allowed = on_battery();
    ASSERT_EQ(allowed.status, 0) << allowed.err;
    EXPECT_EQ(count_lines(allowed.out), 11U) << allowed.out;
}

}  // namespace
}  // namespace vindrel
