// The state directory as another user may lay it out, met by the built binary: the system service's user owns
// /var/lib/vindrel, where an administrator runs `sudo vindrel pause` (or `status`, or even `run`). Nothing that
// user plants there makes vindrel write through a link or wait on a FIFO.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "support/process.hpp"

namespace vindrel {
namespace {

using namespace std::chrono_literals;
using testing::ProcessResult;
using testing::RunningProcess;
using testing::TempDir;

// Who planted the links in a state directory: the caller, or the user nobody as the directory's owner or not.
enum class Planter : std::uint8_t { Self, OwnerOfTheDirectory, AnotherUser };

// A home whose configuration runs a short round without submitting, whatever the host's load.
class StateDirBinary : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppConfig config;
        config.api.submit = false;
        config.compute.max_cpu_pct = 1000.0F;
        config.compute.workload = "light";
        testing::write_file(home.path() / ".vindrel" / "config.toml", to_toml(config));
    }

    // `vindrel ARGS --state-dir DIR` once it has ended; nothing when it still runs after a generous while.
    [[nodiscard]] std::optional<ProcessResult> vindrel(
        std::vector<std::string> args, const std::filesystem::path& dir) const
    {
        args.insert(args.end(), {"--state-dir", dir.string()});
        RunningProcess process({.args = std::move(args), .home = home.path(), .extra_env = {{"TZ", "UTC"}}});
        return process.wait(30s);
    }

    void expect_links_replaced(const std::filesystem::path& dir, mode_t mode, Planter planter) const;

    TempDir home;
    TempDir temp;
};

// Plants links to files elsewhere (mode 0600) at the pause mark and status.json in a new directory `dir` of `mode`,
// as `planter` would, then pauses and runs once there: both files end up the directory's own, and the files the
// links led to stay as they were.
void StateDirBinary::expect_links_replaced(const std::filesystem::path& dir, mode_t mode, Planter planter) const
{
    const struct passwd* nobody = ::getpwnam("nobody");
    ASSERT_TRUE(planter == Planter::Self || nobody != nullptr);
    const auto victims = dir.parent_path() / (dir.filename().string() + "-victims");
    std::filesystem::create_directory(dir);
    ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
    if (planter == Planter::OwnerOfTheDirectory) {
        ASSERT_EQ(::chown(dir.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    for (const char* name : {"pause", "status.json"}) {
        testing::write_file(victims / name, "someone else's file\n");
        ASSERT_EQ(::chmod((victims / name).c_str(), 0600), 0);
        std::filesystem::create_symlink(victims / name, dir / name);
        if (planter != Planter::Self) {
            ASSERT_EQ(::lchown((dir / name).c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }
    }

    const auto paused = vindrel({"pause"}, dir);
    ASSERT_TRUE(paused);
    EXPECT_EQ(paused->status, 0) << paused->err;
    // A paused pass publishes its status at once and runs nothing.
    const auto ran = vindrel({"run", "--once"}, dir);
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->status, 0) << ran->err;
    EXPECT_EQ(ran->out, "skip: paused\n");
    EXPECT_EQ(ran->err, "");

    for (const char* name : {"pause", "status.json"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(testing::read_file(victims / name), "someone else's file\n");
        struct stat status{};
        ASSERT_EQ(::stat((victims / name).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600U);
        ASSERT_EQ(::lstat((dir / name).c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(status.st_mode & 07777, 0644U);
    }
    EXPECT_EQ(testing::read_file(dir / "pause"), "until resume\n");
    EXPECT_NE(testing::read_file(dir / "status.json").find("\"started_at\""), std::string::npos);
}

// Links of the test's own in its own directory: enough to show that neither command follows one.
TEST_F(StateDirBinary, PauseAndRunReplaceLinksThereAndNeverWriteThroughThem)
{
    expect_links_replaced(temp.path() / "state", 0700, Planter::Self);
}

// As the attack on a host goes: root pauses and runs in a directory of another user's, or in a sticky one open to
// all where another user's links are.
TEST_F(StateDirBinary, PauseAndRunAsRootReplaceLinksOfAnotherUser)
{
    if (::geteuid() != 0 || ::getpwnam("nobody") == nullptr) {
        GTEST_SKIP() << "skipped: needs root and the user nobody";
    }
    {
        SCOPED_TRACE("nobody's directory, open to all");
        expect_links_replaced(temp.path() / "owned", 0777, Planter::OwnerOfTheDirectory);
    }
    {
        SCOPED_TRACE("a sticky directory open to all, with nobody's links");
        expect_links_replaced(temp.path() / "sticky", 01777, Planter::AnotherUser);
    }
}

TEST_F(StateDirBinary, AFifoAtTheLockHoldsUpNeitherStatusNorRun)
{
    const auto dir = temp.path() / "state";
    std::filesystem::create_directory(dir);
    const auto lock = dir / "run.lock";
    ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);  // nobody writes to it: opening it to read would wait forever

    const auto status = vindrel({"status"}, dir);
    ASSERT_TRUE(status) << "status still waits on the FIFO";
    EXPECT_EQ(status->status, 1);
    EXPECT_EQ(status->out, "");
    EXPECT_EQ(status->err, "Error: could not read " + lock.string() + ": not a regular file\n");

    const auto paused = vindrel({"pause"}, dir);
    ASSERT_TRUE(paused);
    ASSERT_EQ(paused->status, 0) << paused->err;
    const auto ran = vindrel({"run", "--once"}, dir);
    ASSERT_TRUE(ran) << "run still waits on the FIFO";
    EXPECT_EQ(ran->status, 0) << ran->err;
    EXPECT_EQ(ran->out, "skip: paused\n");
    EXPECT_EQ(
        ran->err, "warning: could not lock " + lock.string() + ": not a regular file; `run` goes on without status\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "status.json"));
}

}  // namespace
}  // namespace vindrel
