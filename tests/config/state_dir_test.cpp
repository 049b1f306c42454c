/*
 * Checks how the state directory's path is chosen and how the directory is made. The path test
 * hands its variables and homes to state_dir_path through a StateLookup made by lookup_of, so a
 * case doesn't depend on the environment the tests run in. The creation tests work on real
 * directories under a temporary one and read the modes back.
 */
#include "config/state_dir.hpp"

#include <sys/stat.h>

#include <map>

#include <gtest/gtest.h>

#include "support/process.hpp"

namespace vindrel {
namespace {

StateLookup lookup_of(std::map<std::string, std::string> variables, std::optional<std::string> home,
    std::optional<std::string> account = std::nullopt)
{
    // The lambdas capture by copy, so the lookup stays valid after the arguments are gone. A
    // variable set to an empty string is passed on as such; treating it as unset is left to
    // state_dir_path.
    return {
        .variable = [variables](const char* name) -> std::optional<std::string> {
            const auto found = variables.find(name);
            return found != variables.end() ? std::optional(found->second) : std::nullopt;
        },
        .home = {.home_variable = [home] { return home; }, .account_home = [account] { return account; }},
    };
}

TEST(StateDirPath, FollowsTheFirstRuleThatGivesADirectory)
{
    struct Case {
        const char* name;
        std::optional<std::filesystem::path> given;
        std::map<std::string, std::string> variables;
        std::optional<std::string> home;
        std::optional<std::string> account;
        std::filesystem::path expected;
    };
    const std::map<std::string, std::string> both = {{"STATE_DIRECTORY", "/var/lib/vindrel"}, {"XDG_STATE_HOME", "/x"}};
    // Where several sources are given their values differ, so a wrong order shows in the result.
    // STATE_DIRECTORY is taken as it is, XDG_STATE_HOME gets "vindrel" appended, and a home gets
    // ".local/state/vindrel".
    const Case cases[] = {
        {"the option first", "/opt/s", both, "/home/ada", std::nullopt, "/opt/s"},
        {"then systemd's directory", std::nullopt, both, "/home/ada", std::nullopt, "/var/lib/vindrel"},
        {"systemd's first of several", std::nullopt, {{"STATE_DIRECTORY", "/var/lib/a:/var/lib/b"}}, "/h", std::nullopt,
            "/var/lib/a"},
        {"then XDG_STATE_HOME", std::nullopt, {{"XDG_STATE_HOME", "/home/ada/st"}}, "/home/ada", std::nullopt,
            "/home/ada/st/vindrel"},
        {"empty variables count as unset", std::nullopt, {{"STATE_DIRECTORY", ""}, {"XDG_STATE_HOME", ""}}, "/home/ada",
            std::nullopt, "/home/ada/.local/state/vindrel"},
        {"then HOME", std::nullopt, {}, "/home/ada", "/home/other", "/home/ada/.local/state/vindrel"},
        {"then the account's home", std::nullopt, {}, std::nullopt, "/home/acct", "/home/acct/.local/state/vindrel"},
        {"no home at all", std::nullopt, {}, std::nullopt, std::nullopt, "./.local/state/vindrel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(state_dir_path(c.given, lookup_of(c.variables, c.home, c.account)), c.expected);
    }
}

mode_t mode_of(const std::filesystem::path& path)
{
    struct stat status{};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    // The mask drops the file type and keeps the permission, set-id and sticky bits. When stat
    // fails, the zeroed struct yields mode 0, after the failure has been recorded.
    return status.st_mode & 07777;
}

TEST(CreateStateDir, MakesTheDirectoryAndItsMissingParentsPrivate)
{
    const testing::TempDir temp;
    // A mode other than 0700, so that the check below can tell an untouched parent from one made
    // private.
    std::filesystem::permissions(temp.path(), std::filesystem::perms(0755));
    const auto dir = temp.path() / "state" / "vindrel";
    ASSERT_TRUE(create_state_dir(dir));
    EXPECT_EQ(mode_of(temp.path() / "state"), 0700U);
    EXPECT_EQ(mode_of(dir), 0700U);
    EXPECT_EQ(mode_of(temp.path()), 0755U) << "a directory that exists keeps its mode";
    // Again: nothing to do, and an existing directory is no error.
    std::filesystem::permissions(dir, std::filesystem::perms(0750));
    // 0750 differs from the 0700 of a new directory, so a second call that reset the mode would be
    // noticed.
    EXPECT_TRUE(create_state_dir(dir));
    EXPECT_EQ(mode_of(dir), 0750U);
}

TEST(CreateStateDir, FailsWhereAFileIsInTheWay)
{
    const testing::TempDir temp;
    testing::write_file(temp.path() / "file", "x");
    // The file stands once where the directory itself should be and once where its parent should
    // be.
    for (const auto& dir : {temp.path() / "file", temp.path() / "file" / "vindrel"}) {
        SCOPED_TRACE(dir);
        const Status created = create_state_dir(dir);
        ASSERT_FALSE(created);
        // Both cases must end in ENOTDIR, although a plain mkdir on an existing file reports
        // EEXIST.
        EXPECT_EQ(created.error().chain,
            (std::vector<std::string>{
                "could not create the state directory " + dir.string(), "Not a directory (os error 20)"}));
    }
}

}  // namespace
}  // namespace vindrel
