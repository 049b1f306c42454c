/*
 * Checks reading a file under a size limit and a policy for a symbolic link in the last part of
 * the path. A read ends in one of three ways: an error, an empty optional where no entry exists,
 * or the text. outcome() flattens these into one string, so the tests can compare them directly.
 * The entries are real ones, made in a temporary directory or taken from /proc and /dev.
 */
#include "core/read_file.hpp"

#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "support/process.hpp"

namespace vindrel {
namespace {

using testing::TempDir;
using testing::write_file;

// What a read gave, as one line to compare: "text: …", "nothing" or "error: …".
std::string outcome(const Result<std::optional<std::string>>& read)
{
    // The Result is tested before the optional inside it, because only a success holds one.
    if (!read) {
        return "error: " + render_one_line(read.error());
    }
    // An empty file gives "text: " and a missing one "nothing", so the two stay distinct.
    return *read ? "text: " + **read : "nothing";
}

TEST(ReadRegularFile, ReadsAWholeFileUpToItsLimit)
{
    TempDir dir;
    const auto file = dir.path() / "file";
    const std::string long_text(10000, 'x');  // longer than one read
    write_file(file, long_text);
    // The limit is inclusive: 10000 bytes pass under a limit of 10000 and fail under 9999.
    EXPECT_EQ(outcome(read_regular_file(file, long_text.size(), FinalLink::NoFollow)), "text: " + long_text);
    EXPECT_EQ(outcome(read_regular_file(file, long_text.size() - 1, FinalLink::NoFollow)),
        "error: the file is larger than the limit of 9999 bytes");
    write_file(file, "");
    EXPECT_EQ(outcome(read_regular_file(file, 0, FinalLink::NoFollow)), "text: ");
    write_file(file, "1");
    EXPECT_EQ(outcome(read_regular_file(file, 0, FinalLink::NoFollow)),
        "error: the file is larger than the limit of 0 bytes");

    // The kernel's files give a size of 0 (or a page) whatever they hold: the text is read to its end.
    const auto status = read_regular_file("/proc/self/status", 1 << 20, FinalLink::Follow);
    // ASSERT ends the test here on failure, since the lines below dereference both the Result and
    // the optional.
    ASSERT_TRUE(status && *status);
    EXPECT_TRUE((*status)->starts_with("Name:\t")) << **status;
    EXPECT_TRUE((*status)->ends_with("\n")) << **status;
}

// Each entry where a file is read, with what each link policy makes of it.
TEST(ReadRegularFile, ReadsOnlyARegularFileAndALinkOnlyWhereLinksAreFollowed)
{
    TempDir dir;
    const auto path = dir.path() / "entry";
    const auto other = dir.path() / "other";
    write_file(other, "other's\n");
    const std::string not_regular = "error: not a regular file";
    const std::string link_refused = "error: a symbolic link, not followed";
    // The callback plants the entry just before its row is read. It captures this test's locals by
    // reference, so it can run only while they live. The FIFO row guards against a hang: a plain
    // blocking open for reading would wait for a writer that never comes.
    struct Case {
        const char* what;
        std::function<void()> plant;
        std::string followed;
        std::string not_followed;
    } const cases[] = {
        {"no entry", [] {}, "nothing", "nothing"},
        {"a FIFO without a writer", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, not_regular, not_regular},
        {"a directory", [&] { std::filesystem::create_directory(path); }, not_regular, not_regular},
        {"a link to a file", [&] { std::filesystem::create_symlink(other, path); }, "text: other's\n", link_refused},
        {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", path); }, not_regular, link_refused},
        {"a link that leads nowhere", [&] { std::filesystem::create_symlink(dir.path() / "missing", path); }, "nothing",
            link_refused},
        // sysfs reaches every device through directory links; only the entry itself counts.
        {"a file under a link to a directory",
            [&] {
                // Nothing here makes the directory "device", so the row relies on write_file()
                // creating the parent.
                write_file(dir.path() / "device" / "entry", "on the way\n");
                std::filesystem::create_directory_symlink(dir.path() / "device", dir.path() / "link");
            },
            "text: on the way\n", "text: on the way\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rows share these two places, so both are emptied first. remove_all deletes a link itself
        // and not what it leads to, which keeps the target file for later rows.
        std::filesystem::remove_all(path);
        std::filesystem::remove_all(dir.path() / "link");
        c.plant();
        // Only the last row plants "link", so its presence selects the path that goes through a
        // directory link; the other rows read the entry itself.
        const auto entry = std::filesystem::is_symlink(dir.path() / "link") ? dir.path() / "link" / "entry" : path;
        EXPECT_EQ(outcome(read_regular_file(entry, 64, FinalLink::Follow)), c.followed);
        EXPECT_EQ(outcome(read_regular_file(entry, 64, FinalLink::NoFollow)), c.not_followed);
    }

    EXPECT_EQ(outcome(read_regular_file("/dev/null", 64, FinalLink::NoFollow)), not_regular);
    // The parent is a regular file, so the system reports ENOTDIR. That counts as no entry, not as
    // an error.
    EXPECT_EQ(outcome(read_regular_file(other / "below", 64, FinalLink::NoFollow)), "nothing") << "no directory";
}

TEST(ReadRegularFile, AFileThatCannotBeOpenedGivesTheSystemsError)
{
    if (::geteuid() == 0) {
        GTEST_SKIP() << "skipped: root reads files whatever their mode";
    }
    TempDir dir;
    const auto file = dir.path() / "file";
    write_file(file, "private\n");
    // Replaces the mode with 0, which shuts out the owner too.
    std::filesystem::permissions(file, std::filesystem::perms::none);
    EXPECT_EQ(outcome(read_regular_file(file, 64, FinalLink::NoFollow)), "error: Permission denied (os error 13)");
}

}  // namespace
}  // namespace vindrel
