/*
 * Takes a pause mark through its life on disk: write_pause puts a line of text in the state
 * directory, read_pause turns it back into a Pause as of a given moment, and clear_pause removes
 * it and tells whether there was one. No mark means no pause, while a mark that cannot be read or
 * understood counts as a pause without end, so damage never lets work start. Moments are passed
 * in, so no test waits or depends on the host's clock.
 */
#include "run/pause.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/process.hpp"

namespace vindrel {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The members build on one another in this order, the mark's path from the directory's and that
// from temp. The state directory itself is not created here, so tests start without it.
class PauseMark : public ::testing::Test {
protected:
    TempDir temp;
    std::filesystem::path dir = temp.path() / "state";
    std::filesystem::path mark = dir / pause_mark_name;
    sys_seconds now = sys_days(2026y / December / 16) + 18h;
};

TEST_F(PauseMark, ATimedPauseHoldsUntilItsEndAndEndsByItself)
{
    const sys_seconds end = now + 2h;
    ASSERT_TRUE(write_pause(dir, end));  // the directory is made on the way
    EXPECT_EQ(read_file(mark), "until 2026-12-16T20:00:00+00:00\n");
    struct stat status{};
    ASSERT_EQ(::stat(mark.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644U);

    EXPECT_EQ(read_pause(dir, now), Pause{end});
    // The end is exclusive: the pause holds one second before it and is over at the very moment,
    // with no clear_pause needed.
    EXPECT_EQ(read_pause(dir, end - 1s), Pause{end});
    EXPECT_EQ(read_pause(dir, end), std::nullopt);
    EXPECT_EQ(read_pause(dir, end + 24h), std::nullopt);
}

TEST_F(PauseMark, APauseWithoutEndHoldsUntilResumeRemovesIt)
{
    EXPECT_EQ(read_pause(dir, now), std::nullopt);  // no directory
    // Nothing to clear is an answer of false, not an error.
    EXPECT_EQ(clear_pause(dir), false);
    ASSERT_TRUE(write_pause(dir, now + 1h));
    ASSERT_TRUE(write_pause(dir, std::nullopt));  // a later pause replaces the earlier one
    EXPECT_EQ(read_file(mark), "until resume\n");
    EXPECT_EQ(read_pause(dir, now + 100 * 24h), Pause{});

    EXPECT_EQ(clear_pause(dir), true);
    EXPECT_FALSE(std::filesystem::exists(mark));
    EXPECT_EQ(read_pause(dir, now), std::nullopt);
    EXPECT_EQ(clear_pause(dir), false);
}

TEST_F(PauseMark, AMarkThatCannotBeUnderstoodPausesUntilResume)
{
    // Besides missing or trailing text, these hold a month 13, a 30 February, an hour 24, a time
    // without an offset and a signed year that still fills four characters.
    for (const char* text : {"", "until\n", "until tomorrow\n", "until 2026-13-01T00:00:00Z\n",
             "until 2026-02-30T00:00:00Z\n", "until 2026-12-16T24:00:00Z\n", "until 2026-12-16T20:00:00\n",
             "until 2026-12-16T20:00:00Z trailing\n", "until -026-12-16T20:00:00Z\n"}) {
        SCOPED_TRACE(text);
        write_file(mark, text);
        EXPECT_EQ(read_pause(dir, now), Pause{});
        // Clearing works without understanding the text, so resume can end even a pause made by a
        // damaged mark.
        EXPECT_EQ(clear_pause(dir), true);
    }
    // One written by hand, in local time, holds as well.
    write_file(mark, "until 2026-12-16T21:30:00+01:00");
    // 21:30 at +01:00 is 20:30 UTC, two and a half hours after the fixture's 18:00. The missing
    // newline at the end does no harm.
    EXPECT_EQ(read_pause(dir, now), Pause{now + 2h + 30min});
    // A valid time does not save a mark with a long tail: it is read as a pause without end, not
    // as one until 20:00.
    write_file(mark, "until 2026-12-16T20:00:00Z" + std::string(100, ' '));
    EXPECT_EQ(read_pause(dir, now), Pause{});

    std::filesystem::remove(mark);
    std::filesystem::create_directory(mark);  // there, but no file to read
    EXPECT_EQ(read_pause(dir, now), Pause{});
    std::filesystem::remove(mark);
    ASSERT_EQ(::mkfifo(mark.c_str(), 0644), 0);  // nobody writes to it: reading it would wait forever
    EXPECT_EQ(read_pause(dir, now), Pause{});
}

// The mark is the client's own file in a directory another user may write to (the system service's user owns
// /var/lib/vindrel, and root writes the mark there): a link planted at its name is replaced, never written through.
TEST_F(PauseMark, ReplacesALinkAtTheMarkAndNeverWritesThroughIt)
{
    const auto elsewhere = temp.path() / "elsewhere";
    const auto victim = elsewhere / "victim";
    struct Case {
        const char* what;
        std::filesystem::path target;
    } const cases[] = {
        {"a link to another file", victim},
        {"a relative link to another file", std::filesystem::path("..") / "elsewhere" / "victim"},
        {"a link to a file not there yet", elsewhere / "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir);
        std::filesystem::remove_all(elsewhere);
        std::filesystem::create_directories(dir);
        write_file(victim, "someone else's file\n");
        // Set to 0600 so that a mode change made through the link would show, as the mark itself
        // gets 0644.
        std::filesystem::permissions(victim, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        std::filesystem::create_symlink(c.target, mark);

        ASSERT_TRUE(write_pause(dir, std::nullopt));

        EXPECT_EQ(read_file(victim), "someone else's file\n");
        struct stat status{};
        ASSERT_EQ(::stat(victim.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600U);
        EXPECT_FALSE(std::filesystem::exists(elsewhere / "new"));
        // Unlike stat, lstat does not follow a link, so a regular file here proves that the link
        // itself was replaced.
        ASSERT_EQ(::lstat(mark.c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(status.st_mode & 07777, 0644U);
        EXPECT_EQ(read_file(mark), "until resume\n");
    }
}

TEST_F(PauseMark, MakesAMissingStateDirectoryPrivateWhateverTheUmask)
{
    const auto parent = temp.path() / "missing";
    const auto state = parent / "state";
    // With no umask to hide bits, the modes checked below are the ones write_pause asked for. The
    // umask belongs to the whole process, so it is put back before any assertion can leave the
    // test.
    const mode_t umask_before = ::umask(0);
    const Status written = write_pause(state, std::nullopt);
    ::umask(umask_before);
    ASSERT_TRUE(written) << render_chain(written.error());
    for (const auto& made : {parent, state}) {
        SCOPED_TRACE(made);
        struct stat status{};
        ASSERT_EQ(::stat(made.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0700U);
    }
    EXPECT_EQ(read_file(state / pause_mark_name), "until resume\n");
}

TEST_F(PauseMark, WritingWhereNoDirectoryCanBeMadeFailsNamingThePath)
{
    // A plain file as the parent makes creating the directory fail even for root, whom a lack of
    // permissions would not stop.
    write_file(temp.path() / "file", "");
    const auto written = write_pause(temp.path() / "file" / "state", std::nullopt);
    ASSERT_FALSE(written);
    EXPECT_EQ(
        written.error().message(), "could not create the state directory " + (temp.path() / "file" / "state").string());
}

}  // namespace
}  // namespace vindrel
