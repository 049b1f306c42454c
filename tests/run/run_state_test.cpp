/*
 * Checks the state a run keeps between passes: the record in memory, its copy in status.json, the
 * lock on the directory and the metrics made from it. A test opens the state with a fake host,
 * then calls the hooks in the order a run would, `before_pass`, then `after_round` or
 * `after_skip`, then `after_pass` with the wait to come. It compares the files on disk with what
 * the hooks were told. The failure tests make the file system refuse a write or a directory by its
 * layout alone, and expect the run to carry on with a single warning.
 */
#include "run/run_state.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "commands/status.hpp"
#include "support/process.hpp"

namespace vindrel {
namespace {

using namespace std::chrono_literals;

// Nine in the morning UTC, so times in status.json can be compared as fixed text.
const WallTime start = std::chrono::sys_days(std::chrono::year(2026) / 12 / 17) + 9h;

// A host whose clock the test moves and whose warnings it keeps.
struct FakeHost {
    std::chrono::system_clock::time_point now{start};
    std::vector<std::string> warnings;

    // The clock reads `now` through `this` at each call, so moving `now` later also affects a
    // state already opened. The pid is a parameter so that two runs on one directory can be told
    // apart.
    RunHost host(pid_t pid = 4242)
    {
        return {.clock = [this] { return now; },
            .warn = [this](std::string_view line) { warnings.emplace_back(line); },
            .pid = pid};
    }
};

Json status_file(const std::filesystem::path& dir)
{
    return Json::parse(testing::read_file(dir / "status.json"));
}

// The selector and mode come back as the labels of the round counter in the metrics test.
const RoundFacts cpu_round{.selector = "cpu",
    .name = "CPU fallback",
    .mode = RoundMode::Cpu,
    .configs = 8192,
    .elapsed_sec = 1,
    .configs_per_sec = 8192,
    .best = "best: id=1",
    .submission = {}};

TEST(RunState, KeepsStatusJsonUpToDateAndTheDirectoryToItself)
{
    const testing::TempDir temp;
    // Neither directory level exists yet; opening the state has to make both.
    const auto dir = temp.path() / "state" / "vindrel";
    FakeHost fake;
    AppConfig config;
    config.compute.interval_sec = 30;
    // The token and the name are here to be searched for later: neither may turn up in
    // status.json.
    config.api.auth_token = "secret-token";
    config.user.display_name = "Ada Lovelace";
    auto state = open_run_state(dir, config, fake.host());
    ASSERT_TRUE(state) << state.error().message();
    EXPECT_EQ(fake.warnings, std::vector<std::string>{});
    struct stat info{};
    ASSERT_EQ(::stat(dir.c_str(), &info), 0);
    // The directory is closed to other users, although status.json itself is made readable to all.
    EXPECT_EQ(info.st_mode & 0777, 0700U);

    Json written = status_file(dir);
    EXPECT_EQ(written["started_at"], "2026-12-17T09:00:00Z");
    EXPECT_EQ(written["interval_sec"], 30);
    EXPECT_EQ(written["pid"], 4242);
    EXPECT_TRUE(written["last_heartbeat_at"].is_null());

    before_pass(**state);
    fake.now += 2s;
    after_round(**state, cpu_round);
    EXPECT_EQ(status_file(dir)["adapters"][0]["rounds"], 1) << "written after every round";
    fake.now += 1s;
    // The clock has moved 2 s and then 1 s, so the pass ends at 09:00:03, and a wait of 30 s puts
    // the next at 09:00:33.
    after_pass(**state, 30s);
    written = status_file(dir);
    EXPECT_EQ(written["passes"], 1);
    EXPECT_EQ(written["last_pass_at"], "2026-12-17T09:00:03Z");
    EXPECT_EQ(written["next_pass_at"], "2026-12-17T09:00:33Z");
    before_pass(**state);
    after_skip(**state, SkipReason::Cpu, "CPU usage 90.0% > max_cpu_pct 50.0%");
    // No wait means no further pass is planned, which the file shows as null instead of keeping
    // the previous time.
    after_pass(**state, std::nullopt);
    written = status_file(dir);
    EXPECT_EQ(written["skipped"]["cpu"], 1);
    EXPECT_TRUE(written["next_pass_at"].is_null());

    const std::string text = testing::read_file(dir / "status.json");
    EXPECT_EQ(text.find("secret-token"), std::string::npos);
    EXPECT_EQ(text.find("Ada"), std::string::npos);

    // A second `run` on the directory is refused, and the first keeps it.
    FakeHost other;
    // The lock also holds between two openings in one process. The error names the pid of the
    // holder, 4242, not that of the newcomer, and the refused attempt must leave the file as it
    // was.
    const auto second = open_run_state(dir, config, other.host(5151));
    ASSERT_FALSE(second);
    EXPECT_EQ(
        second.error().chain, std::vector<std::string>{"another `vindrel run` (pid 4242) is using " + dir.string()});
    EXPECT_EQ(status_file(dir)["pid"], 4242);

    // `status` sees it alive, until the `run` ends.
    auto found = read_status(dir);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->holder, std::optional<pid_t>(4242));
    EXPECT_TRUE(run_health(*found, dir, wall_time(fake.now)));
    // Destroys the state and with it releases the lock. The file stays behind, so `read_status`
    // still succeeds; the missing holder is what tells a finished run from a live one.
    state->reset();
    found = read_status(dir);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->holder, std::nullopt);
    EXPECT_FALSE(run_health(*found, dir, wall_time(fake.now)));
}

TEST(RunState, WarnsOnceWhileStatusCannotBeWrittenAndKeepsTheOldFile)
{
    const testing::TempDir temp;
    FakeHost fake;
    auto state = open_run_state(temp.path(), AppConfig{}, fake.host());
    ASSERT_TRUE(state);
    after_round(**state, cpu_round);
    const std::string before = testing::read_file(temp.path() / "status.json");

    // A directory where the file was makes every rename over it fail, as a full disk fails every write.
    std::filesystem::rename(temp.path() / "status.json", temp.path() / "kept.json");
    std::filesystem::create_directory(temp.path() / "status.json");
    // This write and the next both fail, but the second adds no warning, as the first has already
    // told of the trouble.
    after_round(**state, cpu_round);
    after_pass(**state, 60s);
    ASSERT_EQ(fake.warnings.size(), 1U);
    EXPECT_TRUE(
        fake.warnings[0].starts_with("warning: could not write " + (temp.path() / "status.json").string() + ": "))
        << fake.warnings[0];
    EXPECT_TRUE(fake.warnings[0].ends_with("; `vindrel status` shows older figures until a write succeeds\n"));
    EXPECT_EQ(testing::read_file(temp.path() / "kept.json"), before);
    // A new status is written to a temporary file and renamed into place, so a failed rename must
    // also clean that file up.
    for (const auto& entry : std::filesystem::directory_iterator(temp.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << "no temporary file is left";
    }

    // Once a write succeeds again, the next failure is news again.
    std::filesystem::remove(temp.path() / "status.json");
    after_pass(**state, 60s);
    // Two rounds, though the second was recorded while writing failed: the record in memory went
    // on, and the next successful write catches up.
    EXPECT_EQ(status_file(temp.path())["adapters"][0]["rounds"], 2);
    std::filesystem::remove(temp.path() / "status.json");
    std::filesystem::create_directory(temp.path() / "status.json");
    after_pass(**state, 60s);
    EXPECT_EQ(fake.warnings.size(), 2U);
}

// status.json is the client's own file in a directory another user may write to (the service's user owns it, and
// root may run there): a link planted at its name is replaced, never written through, and `status` never reads
// through one.
TEST(RunState, ReplacesALinkAtStatusJsonAndNeverWritesThroughIt)
{
    const testing::TempDir temp;
    const auto dir = temp.path() / "state";
    const auto victim = temp.path() / "victim";
    testing::write_file(victim, "someone else's file\n");
    // Mode 0600 differs from the 0644 that status.json gets, so a change of mode made through the
    // link would show as well.
    std::filesystem::permissions(victim, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::create_directories(dir);
    std::filesystem::create_symlink(victim, dir / "status.json");
    FakeHost fake;
    auto state = open_run_state(dir, AppConfig{}, fake.host());
    ASSERT_TRUE(state) << state.error().message();
    after_pass(**state, 60s);

    EXPECT_EQ(fake.warnings, std::vector<std::string>{});
    EXPECT_EQ(testing::read_file(victim), "someone else's file\n");
    struct stat info{};
    ASSERT_EQ(::stat(victim.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600U);
    // `lstat` looks at the name itself without following a link, so this tells a real file from a
    // link to one.
    ASSERT_EQ(::lstat((dir / "status.json").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0644U);
    EXPECT_EQ(status_file(dir)["passes"], 1);

    state->reset();
    // The link now leads to a valid status file, so the refusal below can only be due to the link,
    // not to the content.
    std::filesystem::rename(dir / "status.json", temp.path() / "moved.json");
    std::filesystem::create_symlink(temp.path() / "moved.json", dir / "status.json");
    const auto found = read_status(dir);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().chain,
        (std::vector<std::string>{
            "could not read " + (dir / "status.json").string(), "a symbolic link, not followed"}));
}

TEST(RunState, GoesOnWithoutStatusWhereTheDirectoryCannotBeMade)
{
    const testing::TempDir temp;
    // A regular file in the place of the parent makes creation fail for root too, which a
    // directory without write permission would not.
    testing::write_file(temp.path() / "file", "x");
    FakeHost fake;
    auto state = open_run_state(temp.path() / "file" / "vindrel", AppConfig{}, fake.host());
    ASSERT_TRUE(state) << state.error().message();
    ASSERT_EQ(fake.warnings.size(), 1U);
    EXPECT_EQ(fake.warnings[0],
        "warning: could not create the state directory " + (temp.path() / "file" / "vindrel").string()
            + ": Not a directory (os error 20); `run` goes on without status\n");
    after_round(**state, cpu_round);
    after_pass(**state, 60s);
    EXPECT_EQ(fake.warnings.size(), 1U) << "one warning for the whole run";
    // Losing the directory costs the file only: counting goes on in memory, and the hooks can be
    // called as usual.
    EXPECT_EQ((*state)->record.passes, 1U) << "the record is still kept";
}

TEST(RunState, ServesTheRecordAsMetricsOrFailsNamingTheAddress)
{
    const testing::TempDir temp;
    FakeHost fake;
    AppConfig config;
    config.metrics.listen = "127.0.0.1:0";
    auto state = open_run_state(temp.path(), config, fake.host());
    ASSERT_TRUE(state) << state.error().message();
    ASSERT_TRUE((*state)->server);
    after_round(**state, cpu_round);
    EXPECT_NE(published_metrics(*(*state)->board).find("vindrel_rounds_total{adapter=\"cpu\",mode=\"cpu\"} 1\n"),
        std::string::npos);

    const testing::TempDir other;
    // The port is taken by the first state. The second uses a different directory, so the lock
    // cannot be what refuses it. At the start of a run this is an error, whereas a reload would
    // keep the old address and go on.
    config.metrics.listen = "127.0.0.1:" + std::to_string((*state)->server->port);
    const auto refused = open_run_state(other.path(), config, fake.host());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "could not listen for metrics on " + config.metrics.listen);
}

}  // namespace
}  // namespace vindrel
