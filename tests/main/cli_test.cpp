/*
 * Feeds argument lists to the command-line parser and checks which of its two results comes back:
 * a command to run, or an exit with a status and the text for stdout or stderr. The tests are
 * tables of cases, one for accepted commands, one for usage errors and one for help and version,
 * and a last test covers a call without arguments. No command is carried out, so nothing here
 * needs a configuration, a network or a GPU.
 */
#include "main/cli.hpp"

#include <gtest/gtest.h>

namespace vindrel {
namespace {

std::variant<CliCommand, CliExit> parse_args(std::vector<std::string> args)
{
    // The parser expects the program's path as its first argument, as main receives it. Adding it
    // here lets the cases list only what a user types.
    args.insert(args.begin(), "/usr/local/bin/vindrel");
    return parse_cli(args);
}

TEST(ParseCli, ReadsEachSubcommand)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // Holds both the subcommand, as the alternative of the variant, and its options. An option
        // left out is nullopt, which differs from one that was given: `--configs 0` must arrive as
        // 0 and not as absent.
        CliCommand expected;
    };
    // The counts mark out what is accepted as a number: decimal digits, at most one sign, and a
    // value that fits 32 unsigned bits. So 0200 is 200 and not octal 128, 08 is valid, -0 is 0,
    // and 4294967295 is the largest. Valued options take both the spaced form and the one with an
    // equals sign, where the value runs from the first equals sign on: a=b stays whole.
    const Case cases[] = {
        {"init without a name", {"init"}, InitCommand{}},
        {"init with a name", {"init", "--display-name", "ada"}, InitCommand{"ada"}},
        {"empty name after equals is present", {"init", "--display-name="}, InitCommand{""}},
        {"empty name as its own argument", {"init", "--display-name", ""}, InitCommand{""}},
        {"name holding an equals sign", {"init", "--display-name=a=b"}, InitCommand{"a=b"}},
        {"bench plain", {"bench"}, BenchCommand{}},
        {"bench overrides", {"bench", "--workload", "heavy", "--configs=5", "--no-submit"},
            BenchCommand{"heavy", 5, true}},
        {"configs zero is present", {"bench", "--configs", "0"}, BenchCommand{std::nullopt, 0, false}},
        {"configs largest", {"bench", "--configs=4294967295"}, BenchCommand{std::nullopt, 4294967295U, false}},
        {"configs with a leading zero is decimal", {"bench", "--configs", "0200"}, BenchCommand{std::nullopt, 200, false}},
        {"configs 08 is decimal", {"bench", "--configs=08"}, BenchCommand{std::nullopt, 8, false}},
        {"configs with a plus sign", {"bench", "--configs=+64"}, BenchCommand{std::nullopt, 64, false}},
        {"configs minus zero", {"bench", "--configs=-0"}, BenchCommand{std::nullopt, 0, false}},
        {"empty workload", {"bench", "--workload="}, BenchCommand{"", std::nullopt, false}},
        {"run", {"run"}, RunCommand{false}},
        {"run once", {"run", "--once"}, RunCommand{true}},
        {"doctor", {"doctor"}, DoctorCommand{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_args(c.args);
        // The message after << is evaluated only when the assertion fails, that is when the result
        // does hold a CliExit; otherwise std::get would throw.
        ASSERT_TRUE(std::holds_alternative<CliCommand>(parsed)) << std::get<CliExit>(parsed).err;
        const auto& command = std::get<CliCommand>(parsed);
        // Must stop the test on a mismatch, since the std::get calls below read the expected
        // command as the type that was parsed. For `doctor`, which has no branch below, this is
        // the whole check.
        ASSERT_EQ(command.index(), c.expected.index());
        if (const auto* init = std::get_if<InitCommand>(&command)) {
            EXPECT_EQ(init->display_name, std::get<InitCommand>(c.expected).display_name);
        } else if (const auto* bench = std::get_if<BenchCommand>(&command)) {
            const auto& want = std::get<BenchCommand>(c.expected);
            EXPECT_EQ(bench->workload, want.workload);
            EXPECT_EQ(bench->configs, want.configs);
            EXPECT_EQ(bench->no_submit, want.no_submit);
        } else if (const auto* run = std::get_if<RunCommand>(&command)) {
            EXPECT_EQ(run->once, std::get<RunCommand>(c.expected).once);
        }
    }
}

TEST(ParseCli, UsageErrorsExitWithStatusTwoOnStderr)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // Text the error must contain, usually the offending option or word, so that the user can
        // tell which argument was refused.
        std::string mentions;
    } const cases[] = {
        {"unknown subcommand is named", {"frobnicate"}, "frobnicate"},
        {"unknown option", {"bench", "--fast"}, "--fast"},
        {"missing value", {"bench", "--workload"}, "--workload"},
        {"repeated valued option", {"bench", "--workload", "a", "--workload", "b"}, "--workload"},
        {"repeated flag", {"run", "--once", "--once"}, "--once"},
        {"doctor takes no options", {"doctor", "--once"}, "--once"},
        {"repeated no-submit", {"bench", "--no-submit", "--no-submit"}, "--no-submit"},
        {"non-numeric configs", {"bench", "--configs", "many"}, "--configs"},
        {"configs beyond u32", {"bench", "--configs=4294967296"}, "--configs"},
        {"negative configs", {"bench", "--configs=-1"}, "--configs"},
        {"fractional configs", {"bench", "--configs=1.5"}, "--configs"},
        {"hexadecimal configs", {"bench", "--configs=0x1000"}, "--configs"},
        {"binary configs", {"bench", "--configs=0b11"}, "--configs"},
        {"configs with a leading blank", {"bench", "--configs", " 200"}, "--configs"},
        {"configs with a trailing blank", {"bench", "--configs", "200 "}, "--configs"},
        {"configs with an exponent", {"bench", "--configs=1e3"}, "--configs"},
        {"configs with two signs", {"bench", "--configs=+-5"}, "--configs"},
        {"configs sign alone", {"bench", "--configs=+"}, "--configs"},
        {"empty configs", {"bench", "--configs="}, "--configs"},
        {"configs beyond i64", {"bench", "--configs=99999999999999999999"}, "--configs"},
        {"flag switched off by a value", {"bench", "--no-submit=false"}, "--no-submit"},
        {"flag given true", {"bench", "--no-submit=true"}, "--no-submit"},
        {"run flag given zero", {"run", "--once=0"}, "--once"},
        {"run flag given an empty value", {"run", "--once="}, "--once"},
        {"help flag given a value", {"bench", "--help=1"}, "--help"},
        {"flag of another subcommand", {"bench", "--once"}, "--once"},
        {"version after a subcommand", {"bench", "--version"}, "--version"},
        {"short option", {"bench", "-w", "heavy"}, "-w"},
        {"option without subcommand", {"--once"}, ""},
        {"help for an unknown subcommand", {"help", "frobnicate"}, "frobnicate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_args(c.args);
        ASSERT_TRUE(std::holds_alternative<CliExit>(parsed));
        const auto& exit = std::get<CliExit>(parsed);
        // A usage error leaves stdout empty, so a caller that reads the output does not take the
        // message for a result.
        EXPECT_EQ(exit.status, 2);
        EXPECT_TRUE(exit.out.empty());
        EXPECT_NE(exit.err.find(c.mentions), std::string::npos) << exit.err;
        // The usage line comes with each of these errors, next to the specific complaint.
        EXPECT_NE(exit.err.find("Usage: vindrel"), std::string::npos) << exit.err;
    }
}

TEST(ParseCli, HelpAndVersionGoToStdoutWithStatusZero)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // VINDREL_VERSION has to expand to a string literal, because the compiler joins it with
        // its neighbours. The newline that follows it checks that the version ends its line.
        std::string mentions;
    } const cases[] = {
        {"long version", {"--version"}, "vindrel " VINDREL_VERSION "\n"},
        {"short version", {"-V"}, "vindrel " VINDREL_VERSION "\n"},
        {"top-level help", {"--help"}, "Native Vindrel Research Network compute client"},
        {"help subcommand", {"help"}, "Run forever, skipping intervals when local CPU usage is too high"},
        {"help for a subcommand", {"help", "bench"}, "--no-submit"},
        {"help lists doctor", {"help"}, "doctor"},
        {"help for doctor", {"help", "doctor"}, "Check the GPU, its driver, the configuration and the endpoint"},
        {"subcommand help flag", {"init", "--help"}, "DISPLAY_NAME"},
        {"subcommand short help", {"run", "-h"}, "--once"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_args(c.args);
        ASSERT_TRUE(std::holds_alternative<CliExit>(parsed));
        const auto& exit = std::get<CliExit>(parsed);
        EXPECT_EQ(exit.status, 0);
        // Help that was asked for is a result, so it goes to stdout and stderr stays empty, the
        // reverse of the usage errors above.
        EXPECT_TRUE(exit.err.empty());
        EXPECT_NE(exit.out.find(c.mentions), std::string::npos) << exit.out;
    }
}

TEST(ParseCli, NoArgumentsShowsTheHelpAsAnError)
{
    // The program name is the only argument. The text lists the subcommands as help does, but with
    // status 2 and on stderr, because no command was given.
    const auto parsed = parse_cli({"vindrel"});
    ASSERT_TRUE(std::holds_alternative<CliExit>(parsed));
    const auto& exit = std::get<CliExit>(parsed);
    EXPECT_EQ(exit.status, 2);
    EXPECT_TRUE(exit.out.empty());
    EXPECT_NE(exit.err.find("init"), std::string::npos);
    EXPECT_NE(exit.err.find("bench"), std::string::npos);
}

}  // namespace
}  // namespace vindrel
