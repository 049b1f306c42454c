#include "system/run_lock.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/process.hpp"

namespace vindrel {
namespace {

// The holder `run_lock_holder` reports; -1 when asking failed.
std::optional<pid_t> holder_of(const std::filesystem::path& dir)
{
    const auto holder = run_lock_holder(dir);
    return holder ? *holder : std::optional<pid_t>(-1);
}

// Open-file-description locks of one process conflict with each other as two processes' do, so one test
// process plays both `run`s.
TEST(RunLock, OneRunPerDirectoryAndTheQueryNamesIt)
{
    const testing::TempDir temp;
    const auto dir = temp.path();
    EXPECT_EQ(holder_of(dir), std::optional<pid_t>()) << "no file: no run";
    EXPECT_FALSE(std::filesystem::exists(dir / "run.lock")) << "asking creates nothing";

    auto first = take_run_lock(dir, 4242);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(testing::read_file(dir / "run.lock"), "4242\n");
    EXPECT_EQ(holder_of(dir), std::optional<pid_t>(4242));
    // Asking twice never takes the lock, so the holder keeps it and the answer stays.
    EXPECT_EQ(holder_of(dir), std::optional<pid_t>(4242));

    const auto second = take_run_lock(dir, 5151);
    ASSERT_FALSE(second);
    EXPECT_EQ(
        second.error().chain, std::vector<std::string>{"another `vindrel run` (pid 4242) is using " + dir.string()});
    EXPECT_EQ(testing::read_file(dir / "run.lock"), "4242\n") << "the refused run writes nothing";

    *first = RunLock();
    EXPECT_EQ(holder_of(dir), std::optional<pid_t>()) << "released with its file";
    auto third = take_run_lock(dir, 77);
    ASSERT_TRUE(third);
    EXPECT_EQ(testing::read_file(dir / "run.lock"), "77\n") << "the longer pid before it is gone";
}

TEST(RunLock, AChildProcessSeesTheLockAndAForkedChildDoesNotHoldIt)
{
    const testing::TempDir temp;
    auto lock = take_run_lock(temp.path(), ::getpid());
    ASSERT_TRUE(lock);
    const pid_t child = ::fork();
    if (child == 0) {
        // The child inherits the descriptor, but a lock taken again through a new open conflicts all the same.
        const bool refused = !take_run_lock(temp.path(), ::getpid());
        ::_exit(holder_of(temp.path()) == std::optional<pid_t>(::getppid()) && refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(RunLock, FailsWhereTheLockFileCannotBeMade)
{
    const testing::TempDir temp;
    const auto dir = temp.path() / "missing";
    const auto lock = take_run_lock(dir, 1);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().chain,
        (std::vector<std::string>{
            "could not lock " + (dir / "run.lock").string(), "No such file or directory (os error 2)"}));
    // A link planted in place of the lock file is never followed.
    std::filesystem::create_symlink(temp.path() / "elsewhere", temp.path() / "run.lock");
    EXPECT_FALSE(take_run_lock(temp.path(), 1));
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "elsewhere"));
}

// The lock file is the client's own, in a directory another user may write to: only a regular file without other
// names is locked and written, and asking about the lock never waits on whatever else is there.
TEST(RunLock, UsesOnlyARegularFileOfItsOwn)
{
    const testing::TempDir temp;
    const auto dir = temp.path() / "state";
    const auto file = dir / "run.lock";
    const auto victim = temp.path() / "victim";
    const std::string not_regular = "not a regular file";
    enum class Plant : std::uint8_t { HardLink, FifoHoldingAPid, Directory, Fifo };
    struct Case {
        const char* what;
        Plant plant;
        std::optional<std::string> asking;  // why asking fails; nothing: it finds no holder
        std::string taking;                 // why taking fails
    } const cases[] = {
        {"a hard link to another file", Plant::HardLink, std::nullopt, "the file has other names (hard links)"},
        {"a FIFO a writer holds open with a pid in it", Plant::FifoHoldingAPid, not_regular, not_regular},
        {"a directory", Plant::Directory, not_regular, "Is a directory (os error 21)"},
        {"a FIFO without a writer", Plant::Fifo, not_regular, not_regular},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        testing::write_file(victim, "someone else's file\n");
        std::optional<testing::HeldFifo> fifo;
        switch (c.plant) {
        case Plant::HardLink:
            std::filesystem::create_hard_link(victim, file);
            break;
        case Plant::FifoHoldingAPid:
            fifo.emplace(file, "4242\n");
            break;
        case Plant::Directory:
            std::filesystem::create_directory(file);
            break;
        case Plant::Fifo:
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
            break;
        }

        const auto holder = run_lock_holder(dir);
        if (c.asking) {
            ASSERT_FALSE(holder);
            EXPECT_EQ(holder.error().chain, (std::vector<std::string>{"could not read " + file.string(), *c.asking}));
        } else {
            ASSERT_TRUE(holder) << render_chain(holder.error());
            EXPECT_EQ(*holder, std::nullopt);
        }
        const auto lock = take_run_lock(dir, 5151);
        ASSERT_FALSE(lock);
        EXPECT_EQ(lock.error().chain, (std::vector<std::string>{"could not lock " + file.string(), c.taking}));
        EXPECT_EQ(testing::read_file(victim), "someone else's file\n");
    }
}

}  // namespace
}  // namespace vindrel
