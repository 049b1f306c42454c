/*
 * Checks how a display name is cleaned and how the default configuration reaches the disk. The
 * writing tests each hand write_default_config a path inside a temporary directory, prepared
 * beforehand with an old file, a link or an obstacle, and then look at what is left there.
 * Together, the successful writes must leave the new contents, mode 0600 and no extra file beside
 * them. The failing ones compare only the outer error message, which names the path, and not the
 * system's reason.
 */
#include "commands/init.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "support/process.hpp"

namespace vindrel {
namespace {

using testing::TempDir;

TEST(SanitizeDisplayName, RemovesQuotesAndBracketsThenCutsAndTrims)
{
    // The cases fix the order: remove, cut to 32 characters, trim. Ten removed brackets before 32
    // letters cost none of them, and 31 letters with " zzzz" are cut after the blank, which
    // trimming then drops. In the last case the literal is split because the letters of "ada" are
    // hex digits and would otherwise join the escape.
    struct Case {
        const char* name;
        std::string raw;
        std::string kept;
    } const cases[] = {
        {"plain", "ada", "ada"},
        {"markup characters removed", " <b>\"Ada\" O'Neil\\</b> ", "bAda ONeil/b"},
        {"only removed characters and blanks", " <'\"\\> ", ""},
        {"forty letters keep thirty-two", std::string(40, 'x'), std::string(32, 'x')},
        {"cut ends in a blank that trimming removes", std::string(31, 'y') + " zzzz", std::string(31, 'y')},
        {"characters not bytes", std::string(40, 'a') + "\xC3\xA9", std::string(32, 'a')},
        {"non-ASCII letters and digits kept", "J\xC3\xBCrgen 42 \xE6\x9D\xB1", "J\xC3\xBCrgen 42 \xE6\x9D\xB1"},
        {"removed characters do not count", std::string(10, '<') + std::string(32, 'q'), std::string(32, 'q')},
        {"unicode blanks trimmed", "\xE3\x80\x80" "ada\xC2\xA0", "ada"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sanitize_display_name(c.raw), c.kept);
    }
}

TEST(WriteDefaultConfig, WritesAPrivateFileThatLoadsBack)
{
    TempDir home;
    const auto path = home.path() / ".vindrel" / "config.toml";
    ::testing::internal::CaptureStdout();
    // The name passes through sanitize_display_name's rules on its way, so "  <Ada>  " is stored
    // as "Ada".
    ASSERT_TRUE(write_default_config(InitCommand{"  <Ada>  "}, path));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Config written: " + path.string() + "\n");
    const auto loaded = load_config(path);
    ASSERT_TRUE(loaded) << render_chain(loaded.error());
    AppConfig expected;
    expected.user.display_name = "Ada";
    // Compares the whole configuration, so every other setting must load back as its default.
    EXPECT_EQ(*loaded, expected);

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600U);
}

TEST(WriteDefaultConfig, ReplacesAnExistingFileWhole)
{
    TempDir home;
    const auto path = home.path() / ".vindrel" / "config.toml";
    // The old text is meant to outlast a shorter one, so an overwrite that did not truncate would
    // leave its tail behind.
    testing::write_file(path, "[user]\ndisplay_name = \"old\"\n# a much longer file than the new one ..............\n");
    ::chmod(path.c_str(), 0644);
    ::testing::internal::CaptureStdout();
    // A name of blanks is trimmed to nothing, so the result equals the plain defaults.
    ASSERT_TRUE(write_default_config(InitCommand{"   "}, path));
    (void)::testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::read_file(path), to_toml(AppConfig{}));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    // A single entry means that no temporary file stayed behind in the directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

// Dotfiles kept in a repository: the configuration is a link into it, which must stay a link while
// the file it leads to is replaced.
TEST(WriteDefaultConfig, ReplacesTheFileASymlinkLeadsToAndKeepsTheLink)
{
    struct Case {
        const char* name;
        bool absolute;       // the link holds an absolute path rather than one relative to its directory
        bool through_hop;    // the link leads to a second link beside the file
        // When false, the link dangles but its directory exists, so the write has to create the
        // file there.
        bool file_exists;
    } const cases[] = {
        {"relative link", false, false, true},
        {"absolute link", true, false, true},
        {"link to a link", false, true, true},
        {"link to a file not made yet", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        const auto path = home.path() / ".vindrel" / "config.toml";
        const auto repository = home.path() / "dotfiles";
        const auto file = repository / "vindrel.toml";
        std::filesystem::create_directories(path.parent_path());
        std::filesystem::create_directories(repository);
        if (c.file_exists) {
            testing::write_file(file, "[user]\ndisplay_name = \"old\"\n");
            ::chmod(file.c_str(), 0644);
        }
        std::filesystem::path first_hop = "vindrel.toml";
        if (c.through_hop) {
            // A relative link is resolved from the directory that holds it, so the bare name means
            // the file beside the hop.
            std::filesystem::create_symlink("vindrel.toml", repository / "hop.toml");
            first_hop = "hop.toml";
        }
        // The relative form starts from .vindrel, giving for instance ../dotfiles/hop.toml.
        const std::filesystem::path link_text = c.absolute ? repository / first_hop : "../dotfiles" / first_hop;
        std::filesystem::create_symlink(link_text, path);

        ::testing::internal::CaptureStdout();
        ASSERT_TRUE(write_default_config(InitCommand{}, path));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Config written: " + path.string() + "\n");

        ASSERT_TRUE(std::filesystem::is_symlink(path));
        EXPECT_EQ(std::filesystem::read_symlink(path), link_text);
        // symlink_status does not follow links, so the final file must itself be a regular one.
        ASSERT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
        EXPECT_EQ(testing::read_file(file), to_toml(AppConfig{}));
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600U);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
        // The repository holds the file, plus the hop where there is one.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(repository), {}), c.through_hop ? 2 : 1);
    }
}

TEST(WriteDefaultConfig, ReportsALinkThatLeadsNowhere)
{
    TempDir home;
    const auto path = home.path() / "config.toml";
    // The link names itself, so it can never be resolved to a file.
    std::filesystem::create_symlink("config.toml", path);
    const auto looped = write_default_config(InitCommand{}, path);
    ASSERT_FALSE(looped);
    EXPECT_EQ(looped.error().message(), "could not write config " + path.string());
    EXPECT_TRUE(std::filesystem::is_symlink(path));

    std::filesystem::remove(path);
    // Here the target's directory is missing too, and it is not created for a link, unlike the
    // directory of the configuration path itself.
    std::filesystem::create_symlink(home.path() / "missing" / "config.toml", path);
    const auto dangling = write_default_config(InitCommand{}, path);
    ASSERT_FALSE(dangling);
    EXPECT_EQ(dangling.error().message(), "could not write config " + path.string());
    EXPECT_TRUE(std::filesystem::is_symlink(path));
}

TEST(WriteDefaultConfig, ReportsADirectoryThatCannotBeMade)
{
    TempDir home;
    // A regular file in the path stops even root from making a directory below it, so the test
    // needs no permission tricks.
    testing::write_file(home.path() / "blocker", "a file where the directory should go");
    const auto path = home.path() / "blocker" / ".vindrel" / "config.toml";
    const auto written = write_default_config(InitCommand{}, path);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "could not create config directory " + path.parent_path().string());
}

TEST(WriteDefaultConfig, ReportsAFileThatCannotBeWritten)
{
    TempDir home;
    const auto path = home.path() / "config.toml";
    // This makes config.toml a directory, and the entry inside keeps it from being empty, so no
    // file can take its place.
    std::filesystem::create_directories(path / "occupied");
    const auto written = write_default_config(InitCommand{}, path);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "could not write config " + path.string());
}

}  // namespace
}  // namespace vindrel
