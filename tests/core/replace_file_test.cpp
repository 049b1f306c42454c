#include "core/replace_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/process.hpp"

namespace vindrel {
namespace {

using testing::TempDir;

ino_t inode_of(const std::filesystem::path& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

// Files planted beside the target, in a directory others may write to, under the name a writer that picks
// its temporary name from its process id would use: neither is opened, written or renamed over the target.
TEST(ReplaceFile, NeverOpensAFilePlantedBesideTheTarget)
{
    enum class Plant { File, HardLink };
    for (const Plant plant : {Plant::File, Plant::HardLink}) {
        SCOPED_TRACE(plant == Plant::File ? "a planted file" : "a planted hard link to another file");
        TempDir dir;
        const auto target = dir.path() / "config.toml";
        const auto victim = dir.path() / "victim";
        const auto planted = dir.path() / ("config.toml.tmp-" + std::to_string(::getpid()));
        testing::write_file(target, "old\n");
        testing::write_file(victim, "someone else's file\n");
        ::chmod(victim.c_str(), 0644);
        if (plant == Plant::File) {
            testing::write_file(planted, "planted\n");
        } else {
            std::filesystem::create_hard_link(victim, planted);
        }
        const ino_t planted_inode = inode_of(planted);

        ASSERT_TRUE(replace_file(target, "new\n", 0600, FinalLink::Follow));

        EXPECT_EQ(testing::read_file(target), "new\n");
        EXPECT_NE(inode_of(target), planted_inode);
        EXPECT_EQ(inode_of(planted), planted_inode);
        EXPECT_EQ(testing::read_file(victim), "someone else's file\n");
        struct stat st {};
        ASSERT_EQ(::stat(victim.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644U);
        // Nothing of the writer's own is left behind: the target, the victim and the planted name.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
    }
}

TEST(ReplaceFile, GivesTheNewFileItsModeOnceWhole)
{
    for (const mode_t mode : {mode_t{0600}, mode_t{0644}}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        const auto target = dir.path() / "status.json";
        ASSERT_TRUE(replace_file(target, "{}\n", mode, FinalLink::NoFollow));
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode);
        EXPECT_EQ(testing::read_file(target), "{}\n");
    }
}

// A link at the path is followed, and stays, for a user's own file kept in a dotfiles repository; for a file of the
// program's own, in a directory another user may write to, the link itself is replaced and what it led to is left.
TEST(ReplaceFile, FollowsALinkAtThePathOrReplacesItAsAsked)
{
    struct Case {
        const char* what;
        FinalLink link;
        bool relative;
    } const cases[] = {
        {"followed", FinalLink::Follow, false},
        {"followed, relative", FinalLink::Follow, true},
        {"replaced", FinalLink::NoFollow, false},
        {"replaced, relative", FinalLink::NoFollow, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto target = dir.path() / "state" / "file";
        const auto linked = dir.path() / "elsewhere" / "linked";
        testing::write_file(linked, "old\n");
        ASSERT_EQ(::chmod(linked.c_str(), 0600), 0);
        std::filesystem::create_directory(target.parent_path());
        const std::filesystem::path link_text = c.relative ? std::filesystem::path("..") / "elsewhere" / "linked"
                                                           : linked;
        std::filesystem::create_symlink(link_text, target);

        ASSERT_TRUE(replace_file(target, "new\n", 0644, c.link));

        const bool followed = c.link == FinalLink::Follow;
        EXPECT_EQ(std::filesystem::is_symlink(target), followed);
        EXPECT_EQ(testing::read_file(target), "new\n");
        EXPECT_EQ(testing::read_file(linked), followed ? "new\n" : "old\n");
        struct stat st{};
        ASSERT_EQ(::stat(linked.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, followed ? 0644U : 0600U);
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644U);
        // Nothing of the writer's own is left behind on either side.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(linked.parent_path()), {}), 1);
    }
}

}  // namespace
}  // namespace vindrel
