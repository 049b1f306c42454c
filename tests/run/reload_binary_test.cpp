// `vindrel run` under a stand-in for systemd: readiness, the status line and reloads on SIGHUP, seen through a
// notification socket of the test's own.
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "support/notify_socket.hpp"
#include "support/process.hpp"

namespace vindrel {
namespace {

using namespace std::chrono_literals;

using testing::NotifySocket;
using testing::RunningProcess;
using testing::TempDir;

// Every wait is far longer than the step takes, so that a loaded host passes too.
constexpr auto generous = 60s;

std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++found;
    }
    return found;
}

// A home whose configuration skips every pass (no round runs) and waits `interval_sec` between passes.
void write_config(const TempDir& home, std::uint64_t interval_sec)
{
    AppConfig config;
    config.api.submit = false;
    config.compute.max_cpu_pct = -1.0F;
    config.compute.interval_sec = interval_sec;
    testing::write_file(home.path() / ".vindrel" / "config.toml", to_toml(config));
}

TEST(ReloadBinary, SighupReadsTheConfigurationAgainAndABrokenFileKeepsTheOldOne)
{
    const TempDir home;
    const TempDir state;
    NotifySocket socket;
    write_config(home, 3600);
    RunningProcess run({.args = {"run", "--state-dir", state.path().string()},
        .home = home.path(),
        .extra_env = {{"NOTIFY_SOCKET", socket.path()}, {"TZ", "UTC"}}});

    auto seen = socket.until("READY=1", generous);
    ASSERT_FALSE(seen.empty());
    ASSERT_EQ(seen.back(), "READY=1");
    seen = socket.until("STATUS=pass 1 at ", generous);
    ASSERT_FALSE(seen.empty());
    ASSERT_TRUE(seen.back().starts_with("STATUS=pass 1 at ")) << seen.back();

    // A shorter interval takes effect at once: the hour's wait becomes five seconds, and the passes go on counting.
    write_config(home, 5);
    run.send_signal(SIGHUP);
    seen = socket.until("STATUS=pass 2 at ", generous);
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen.front().starts_with("RELOADING=1\nMONOTONIC_USEC=")) << seen.front();
    EXPECT_TRUE(seen.back().starts_with("STATUS=pass 2 at ")) << seen.back();
    ASSERT_TRUE(run.wait_for_output("max_cpu_pct -1.0%\nskip: CPU usage", generous)) << "a second pass ran";

    testing::write_file(home.path() / ".vindrel" / "config.toml", "[compute\ninterval_sec = 5\n");
    run.send_signal(SIGHUP);
    seen = socket.until("READY=1", generous);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "READY=1") << "the run goes on";
    // The old configuration (five seconds) is still in force: another pass comes.
    seen = socket.until("STATUS=pass 4 at ", generous);
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen.back().starts_with("STATUS=pass 4 at ")) << seen.back();

    run.send_signal(SIGTERM);
    seen = socket.until("STOPPING=1", generous);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "STOPPING=1");
    const auto ended = run.wait(generous);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->status, 0) << ended->err;
    EXPECT_EQ(count(ended->err, "\n"), 1U) << ended->err;
    EXPECT_TRUE(ended->err.starts_with("warning: the configuration was not reloaded: invalid config TOML at "))
        << ended->err;
    EXPECT_TRUE(ended->err.ends_with("; the one loaded before stays in force\n")) << ended->err;
    EXPECT_EQ(ended->out.find("<4>"), std::string::npos) << "no journal here, so no priority prefix";
}

}  // namespace
}  // namespace vindrel
