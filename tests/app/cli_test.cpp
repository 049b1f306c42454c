/*
 * Checks how parse_cli turns arguments into commands or exits, and holds the manual page and the
 * bash completion to the list from cli_commands. The parsing tests look at which alternative the
 * returned variant holds: a CliCommand with its option values, or a CliExit with a status and the
 * text for stdout and stderr. One test pins cli_commands to a written-out list, and the packaging
 * tests then take that function as their reference. They read the manual page as text and run the
 * completion script in a real bash, and compare the results as sets, so order does not matter
 * there.
 */
#include "app/cli.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "support/process.hpp"

namespace vindrel {
namespace {

// Puts a program path in front, because parse_cli expects the complete argument list with the
// program first. The cases then hold just what a user types after the program name.
std::variant<CliCommand, CliExit> parse_args(std::vector<std::string> args)
{
    args.insert(args.begin(), "/usr/local/bin/vindrel");
    return parse_cli(args);
}

TEST(ParseCli, ReadsEachSubcommand)
{
    // `expected` is a whole command, so options a case does not mention are checked to be at their
    // defaults. Optional values keep "not given" apart from "given": `--configs 0` must yield 0,
    // while a plain `bench` yields no value.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        CliCommand expected;
    };
    // Some values show a conversion. "0200" is 200, not the octal 128, and "1h30m" is 3600 + 1800
    // = 5400 seconds. In the adapter list "02" becomes "2" and "0A" becomes "0a"; the third and
    // fourth entries then equal the first two and are dropped, which leaves two selectors in the
    // order they were first given.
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
        {"bench on every GPU", {"bench", "--adapter", "all"},
            BenchCommand{.adapter = AdapterChoice{.set = AdapterSet::All, .selectors = {}}}},
        {"bench on the best GPU", {"bench", "--adapter=best"},
            BenchCommand{.adapter = AdapterChoice{.set = AdapterSet::Best, .selectors = {}}}},
        {"run on listed GPUs, written as the listing writes them, each once", {"run", "--adapter", "02,pci:0000:0A:1f.7,2,pci:0000:0a:1f.7"},
            RunCommand{.once = false, .adapter = AdapterChoice{.set = AdapterSet::Listed, .selectors = {"2", "pci:0000:0a:1f.7"}}}},
        {"run with a state directory", {"run", "--state-dir", "/srv/s", "--once"},
            RunCommand{.once = true, .adapter = std::nullopt, .state_dir = "/srv/s"}},
        {"status", {"status"}, StatusCommand{}},
        {"status as JSON elsewhere", {"status", "--state-dir=/var/lib/vindrel", "--json"},
            StatusCommand{true, "/var/lib/vindrel"}},
        {"pause until resume", {"pause"}, PauseCommand{}},
        {"pause for a while elsewhere", {"pause", "--for", "1h30m", "--state-dir", "/var/lib/vindrel"},
            PauseCommand{.duration = std::chrono::seconds(5400), .state_dir = "/var/lib/vindrel"}},
        {"resume", {"resume"}, ResumeCommand{}},
        {"doctor", {"doctor"}, DoctorCommand{}},
        {"adapters as a table", {"adapters"}, AdaptersCommand{false}},
        {"adapters as JSON", {"adapters", "--json"}, AdaptersCommand{true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_args(c.args);
        // The streamed message is evaluated only when the assertion fails. That matters because
        // std::get<CliExit> throws when the variant holds a command.
        ASSERT_TRUE(std::holds_alternative<CliCommand>(parsed)) << std::get<CliExit>(parsed).err;
        const auto& command = std::get<CliCommand>(parsed);
        // With equal indexes, the std::get calls on c.expected below ask for the alternative it
        // really holds and cannot throw.
        ASSERT_EQ(command.index(), c.expected.index());
        // Commands are compared field by field, so a field added to a command stays unchecked
        // until it gets a line here. DoctorCommand has no branch: for it the index check above is
        // the whole test.
        if (const auto* init = std::get_if<InitCommand>(&command)) {
            EXPECT_EQ(init->display_name, std::get<InitCommand>(c.expected).display_name);
        } else if (const auto* bench = std::get_if<BenchCommand>(&command)) {
            const auto& want = std::get<BenchCommand>(c.expected);
            EXPECT_EQ(bench->workload, want.workload);
            EXPECT_EQ(bench->configs, want.configs);
            EXPECT_EQ(bench->no_submit, want.no_submit);
            EXPECT_EQ(bench->adapter, want.adapter);
        } else if (const auto* run = std::get_if<RunCommand>(&command)) {
            EXPECT_EQ(run->once, std::get<RunCommand>(c.expected).once);
            EXPECT_EQ(run->adapter, std::get<RunCommand>(c.expected).adapter);
            EXPECT_EQ(run->state_dir, std::get<RunCommand>(c.expected).state_dir);
        } else if (const auto* status = std::get_if<StatusCommand>(&command)) {
            EXPECT_EQ(status->json, std::get<StatusCommand>(c.expected).json);
            EXPECT_EQ(status->state_dir, std::get<StatusCommand>(c.expected).state_dir);
        } else if (const auto* pause = std::get_if<PauseCommand>(&command)) {
            // The duration is compared as an optional value too, so a pause without `--for` must
            // come back without one rather than as zero seconds.
            EXPECT_EQ(pause->duration, std::get<PauseCommand>(c.expected).duration);
            EXPECT_EQ(pause->state_dir, std::get<PauseCommand>(c.expected).state_dir);
        } else if (const auto* resume = std::get_if<ResumeCommand>(&command)) {
            EXPECT_EQ(resume->state_dir, std::get<ResumeCommand>(c.expected).state_dir);
        } else if (const auto* adapters = std::get_if<AdaptersCommand>(&command)) {
            EXPECT_EQ(adapters->json, std::get<AdaptersCommand>(c.expected).json);
        }
    }
}

TEST(ParseCli, UsageErrorsExitWithStatusTwoOnStderr)
{
    // `mentions` is text the error must contain, mostly the option at fault, so that the message
    // points at what the user typed. The full wording is left open.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string mentions;
    } const cases[] = {
        {"unknown subcommand is named", {"frobnicate"}, "frobnicate"},
        {"unknown option", {"bench", "--fast"}, "--fast"},
        {"missing value", {"bench", "--workload"}, "--workload"},
        {"repeated valued option", {"bench", "--workload", "a", "--workload", "b"}, "--workload"},
        {"repeated flag", {"run", "--once", "--once"}, "--once"},
        {"doctor takes no options", {"doctor", "--once"}, "--once"},
        {"repeated json", {"adapters", "--json", "--json"}, "--json"},
        {"json given a value", {"adapters", "--json=1"}, "--json"},
        {"json has no short form", {"adapters", "-j"}, "-j"},
        {"repeated state directory", {"status", "--state-dir", "a", "--state-dir=b"}, "--state-dir"},
        {"state directory without a value", {"run", "--state-dir"}, "--state-dir"},
        {"empty state directory", {"status", "--state-dir="}, "--state-dir"},
        {"empty state directory as its own argument", {"run", "--state-dir", ""}, "--state-dir"},
        {"status takes no once", {"status", "--once"}, "--once"},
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
        {"pause for no time", {"pause", "--for", "0s"}, "--for"},
        {"pause without a unit", {"pause", "--for", "90"}, "--for"},
        {"pause beyond thirty days", {"pause", "--for", "31d"}, "--for"},
        {"pause for an empty time", {"pause", "--for="}, "--for"},
        {"resume takes no duration", {"resume", "--for", "1h"}, "--for"},
        {"repeated adapter", {"run", "--adapter", "1", "--adapter", "2"}, "--adapter"},
        {"empty adapter", {"bench", "--adapter="}, "--adapter"},
        {"adapter list with an empty entry", {"bench", "--adapter", "1,,2"}, "1,,2"},
        {"adapter index zero", {"bench", "--adapter", "0"}, "--adapter"},
        {"adapter index with a sign", {"bench", "--adapter", "+1"}, "--adapter"},
        {"adapter word in a list", {"bench", "--adapter", "all,1"}, "--adapter"},
        {"adapter word in capitals", {"run", "--adapter", "ALL"}, "--adapter"},
        {"bus address without its domain", {"bench", "--adapter", "pci:03:00.0"}, "--adapter"},
        {"bus address without its prefix", {"bench", "--adapter", "0000:03:00.0"}, "--adapter"},
        {"bus address with device 20", {"bench", "--adapter", "pci:0000:03:20.0"}, "--adapter"},
        {"bus address with function 8", {"bench", "--adapter", "pci:0000:03:00.8"}, "--adapter"},
        {"bus address with a blank", {"bench", "--adapter", "pci:0000:03:00.0 "}, "--adapter"},
        {"bus address prefix in capitals", {"bench", "--adapter", "PCI:0000:03:00.0"}, "--adapter"},
        {"adapter on doctor", {"doctor", "--adapter", "1"}, "--adapter"},
    };
    // Several cases sit right at a limit. 4294967296 is one above the largest count accepted
    // earlier, and 31 days is a day beyond the thirty allowed. A PCI device number has five bits
    // and a function number three, so hexadecimal 20 and 8 are the first values out of range; the
    // accepted address above uses 1f.7, the largest of both.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_args(c.args);
        // Must hold before the std::get below, which would throw on a parsed command.
        ASSERT_TRUE(std::holds_alternative<CliExit>(parsed));
        const auto& exit = std::get<CliExit>(parsed);
        EXPECT_EQ(exit.status, 2);
        EXPECT_TRUE(exit.out.empty());
        EXPECT_NE(exit.err.find(c.mentions), std::string::npos) << exit.err;
        // The usage line has to follow from every kind of mistake in the table, whichever check
        // rejected the arguments.
        EXPECT_NE(exit.err.find("Usage: vindrel"), std::string::npos) << exit.err;
    }
}

TEST(ParseCli, HelpAndVersionGoToStdoutWithStatusZero)
{
    // VINDREL_VERSION must be a string literal, since it is joined to its neighbours at compile
    // time. The description of `run` is likewise one string in two pieces: it is searched for as a
    // whole, so help output that wrapped it over two lines would fail.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string mentions;
    } const cases[] = {
        {"long version", {"--version"}, "vindrel " VINDREL_VERSION "\n"},
        {"short version", {"-V"}, "vindrel " VINDREL_VERSION "\n"},
        {"top-level help", {"--help"}, "Native Vindrel Research Network compute client"},
        {"help subcommand", {"help"},
            "Run forever, skipping a pass on high CPU usage, outside compute hours, on battery or while paused, and an "
            "adapter's round while it is too hot"},
        {"help for a subcommand", {"help", "bench"}, "--no-submit"},
        {"help lists doctor", {"help"}, "doctor"},
        {"help for doctor", {"help", "doctor"}, "Check the GPU, its driver, the configuration and the endpoint"},
        {"help for adapters", {"help", "adapters"}, "--json"},
        {"subcommand help flag", {"init", "--help"}, "DISPLAY_NAME"},
        {"subcommand short help", {"run", "-h"}, "--once"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_args(c.args);
        ASSERT_TRUE(std::holds_alternative<CliExit>(parsed));
        const auto& exit = std::get<CliExit>(parsed);
        EXPECT_EQ(exit.status, 0);
        // The mirror image of the usage errors: requested help is ordinary output, so stderr stays
        // empty and the text can be piped.
        EXPECT_TRUE(exit.err.empty());
        EXPECT_NE(exit.out.find(c.mentions), std::string::npos) << exit.out;
    }
}

TEST(ParseCli, NoArgumentsShowsTheHelpAsAnError)
{
    // Only the program name is passed. The same kind of text that `--help` sends to stdout with
    // status 0 goes to stderr with status 2 here, because no command was given.
    const auto parsed = parse_cli({"vindrel"});
    ASSERT_TRUE(std::holds_alternative<CliExit>(parsed));
    const auto& exit = std::get<CliExit>(parsed);
    EXPECT_EQ(exit.status, 2);
    EXPECT_TRUE(exit.out.empty());
    // Finding two subcommand names shows that the list of commands is printed and not just a short
    // complaint.
    EXPECT_NE(exit.err.find("init"), std::string::npos);
    EXPECT_NE(exit.err.find("bench"), std::string::npos);
}

TEST(CliCommands, ListsEachCommandWithTheOptionsTheParserTakes)
{
    // Vectors keep their order, so this also fixes the order of commands and of the options within
    // each. The entry with the empty name holds the options of the program itself. The packaging
    // tests below trust cli_commands, so an option missing from it would go unnoticed there; this
    // list is what catches that.
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"", {"-h", "--help", "-V", "--version"}},
        {"init", {"-h", "--help", "--display-name"}},
        {"bench", {"-h", "--help", "--workload", "--configs", "--no-submit", "--adapter"}},
        {"run", {"-h", "--help", "--once", "--adapter", "--state-dir"}},
        {"doctor", {"-h", "--help"}},
        {"adapters", {"-h", "--help", "--json"}},
        {"status", {"-h", "--help", "--json", "--state-dir"}},
        {"pause", {"-h", "--help", "--for", "--state-dir"}},
        {"resume", {"-h", "--help", "--state-dir"}},
        {"help", {"-h", "--help"}},
    };
    std::vector<std::pair<std::string, std::vector<std::string>>> listed;
    // Each entry is copied into a pair of standard types, which EXPECT_EQ can compare and print.
    for (const auto& [command, options] : cli_commands()) {
        listed.emplace_back(command, options);
    }
    EXPECT_EQ(listed, expected);
}

// The manual page and the bash completion are written by hand beside the parser's definition; these
// tests hold them to it, so that a new command or option cannot be left out of either.
const std::set<std::string> help_flags = {"-h", "--help"};

// Leaves out the entry with the empty name, which stands for the program itself. `help` counts as
// a subcommand and stays in.
std::set<std::string> subcommand_names(const std::vector<CommandOptions>& commands)
{
    std::set<std::string> out;
    for (const auto& entry : commands) {
        if (!entry.command.empty()) {
            out.insert(entry.command);
        }
    }
    return out;
}

// Builds the path from the source directory the build passes in, so the files under test are those
// in the source tree, whatever the working directory is.
std::filesystem::path packaging_file(const char* name)
{
    return std::filesystem::path(VINDREL_SOURCE_DIR) / "packaging" / name;
}

// The manual page's sections by name, each as its lines, roff's escaped minus signs read as plain ones.
std::map<std::string, std::vector<std::string>> manual_sections()
{
    std::map<std::string, std::vector<std::string>> sections;
    // Points at the section being filled and is null until the first `.SH`, so lines before that
    // are dropped. Adding entries to a std::map does not move existing ones, so the pointer stays
    // valid.
    std::vector<std::string>* section = nullptr;
    std::istringstream page(testing::read_file(packaging_file("vindrel.1.in")));
    for (std::string escaped; std::getline(page, escaped);) {
        std::string line;
        for (std::size_t i = 0; i < escaped.size(); ++i) {
            // At an escaped minus the index moves past the backslash, and the next statement
            // appends the minus itself: `\-\-once` becomes `--once`. At the last character compare
            // sees just one character, finds no match and does not read past the end.
            i += escaped.compare(i, 2, "\\-") == 0 ? 1 : 0;
            line += escaped[i];
        }
        if (line.starts_with(".SH ")) {
            // Drops the four characters of ".SH ". A section name that appears twice continues the
            // same entry instead of replacing it.
            section = &sections[line.substr(4)];
        } else if (section != nullptr) {
            section->push_back(line);
        }
    }
    return sections;
}

// The words of `line` that name an option: those that start with a dash.
std::set<std::string> option_words(const std::string& line)
{
    std::set<std::string> out;
    std::istringstream words(line);
    // Words are split at blanks only and kept whole. "[ --once ]" yields `--once`, while
    // "[--once]" yields nothing and "--once," keeps its comma, so the manual page has to set its
    // options apart with blanks.
    for (std::string word; words >> word;) {
        if (word.starts_with("-")) {
            out.insert(word);
        }
    }
    return out;
}

// The tag lines of a section's entries (the line after each `.TP`), each with the line below it.
std::vector<std::pair<std::string, std::string>> tagged_entries(const std::vector<std::string>& lines)
{
    std::vector<std::pair<std::string, std::string>> out;
    // Adding to `i` instead of subtracting from the size keeps the bound right for sections
    // shorter than two lines, where an unsigned subtraction would wrap. A `.TP` without two lines
    // after it is ignored.
    for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
        if (lines[i] == ".TP") {
            out.emplace_back(lines[i + 1], lines[i + 2]);
        }
    }
    return out;
}

TEST(CliPackaging, ManualPageShowsEveryCommandAndOptionWhereItBelongs)
{
    const auto commands = cli_commands();
    const auto sections = manual_sections();
    // Checked first because `at` below throws for a section that does not exist.
    ASSERT_TRUE(sections.contains("SYNOPSIS") && sections.contains("COMMANDS") && sections.contains("OPTIONS"));

    // SYNOPSIS: one usage per command (blocks between `.br`), each with that command's options.
    std::map<std::string, std::set<std::string>> synopsis;
    std::string usage;
    for (const std::string& line : sections.at("SYNOPSIS")) {
        if (line == ".br") {
            continue;
        }
        if (line.starts_with(".B vindrel")) {
            // ".B vindrel " is 11 characters long, so ".B vindrel bench" gives "bench". The bare
            // ".B vindrel" has 10 and gives the empty name, under which cli_commands lists the
            // program's own options.
            usage = line.size() > 11 ? line.substr(11) : "";
            // Creates the entry even if no option follows. Without it a command such as `doctor`,
            // which shows no options of its own, would be missing from the map and the comparison
            // would fail.
            synopsis[usage];
        } else {
            // Options spread over several lines all gather under the usage seen last.
            synopsis[usage].merge(option_words(line));
        }
    }
    std::map<std::string, std::set<std::string>> expected_synopsis;
    for (const auto& [command, options] : commands) {
        // Taking the reference creates the entry, so commands with no option to show appear here
        // with an empty set, as they do in `synopsis`. For `init` only `--display-name` remains
        // once the help flags are filtered out.
        auto& shown = expected_synopsis[command];
        for (const std::string& option : options) {
            if (command.empty() || !help_flags.contains(option)) {
                shown.insert(option);
            }
        }
    }
    EXPECT_EQ(synopsis, expected_synopsis);

    // COMMANDS: an entry per subcommand, named first in its tag.
    std::set<std::string> described;
    // The first word of a tag is the roff macro and the second the command; anything after that,
    // such as an argument, is ignored.
    for (const auto& [tag, text] : tagged_entries(sections.at("COMMANDS"))) {
        std::istringstream words(tag);
        std::string macro;
        std::string name;
        words >> macro >> name;
        described.insert(name);
    }
    EXPECT_EQ(described, subcommand_names(commands));

    // OPTIONS: an entry per option; a subcommand's own option names its subcommand on the line below the tag,
    // as `.RB ( bench )`, or `.RB ( bench ", " run )` for several.
    std::map<std::string, std::set<std::string>> explained;
    for (const auto& [tag, text] : tagged_entries(sections.at("OPTIONS"))) {
        for (const std::string& option : option_words(tag)) {
            // Made before the owner line is looked at, so an option without one, such as
            // `--version`, is still recorded with an empty set. A tag that names two spellings
            // gives both the same owners.
            auto& owners = explained[option];
            if (text.starts_with(".RB (")) {
                std::istringstream words(text.substr(5));
                // Skips the five characters of ".RB (" and reads up to the closing parenthesis, so
                // text after it is not taken for a command. For `.RB ( bench ", " run )` the words
                // are bench, two pieces of the quoted comma, and run; the check below drops the
                // pieces and leaves bench and run.
                for (std::string word; words >> word && word != ")";) {
                    if (word != "\"" && word != "\",") {
                        owners.insert(word);
                    }
                }
            }
        }
    }
    // Turns the list around, from options by command to commands by option: `--json` ends up with
    // adapters and status. The help flags get an entry but no owners, since the manual page
    // explains them once for all.
    std::map<std::string, std::set<std::string>> expected_options;
    for (const auto& [command, options] : commands) {
        for (const std::string& option : options) {
            auto& owners = expected_options[option];
            if (!command.empty() && !help_flags.contains(option)) {
                owners.insert(command);
            }
        }
    }
    EXPECT_EQ(explained, expected_options);
}

// What the bash completion offers after `vindrel WORDS` and a blank, as the shell would ask for it.
std::set<std::string> completions(const std::vector<std::string>& words)
{
    // bash-completion's `_init_completion`, reduced to the variables the script reads.
    const std::string shell = R"(
_init_completion() { words=("${COMP_WORDS[@]}"); cword=$COMP_CWORD; cur=${words[cword]}; prev=${words[cword - 1]}; }
source "$1" || exit
shift
COMP_WORDS=(vindrel "$@" "")
COMP_CWORD=$(($# + 1))
_vindrel
printf '%s\n' "${COMPREPLY[@]}"
)";
    // With `bash -c`, the first argument after the script becomes $0, so "bash" fills that place
    // and the completion file becomes $1. The script shifts the file away, which leaves only the
    // words to complete. For "bench" COMP_WORDS is then vindrel, bench and an empty word, and
    // COMP_CWORD is 2, the index of the empty one.
    std::vector<std::string> args = {"-c", shell, "bash", packaging_file("vindrel.bash-completion").string()};
    args.insert(args.end(), words.begin(), words.end());
    testing::RunningProcess bash({.program = "/bin/bash", .args = args});
    const auto result = bash.wait(std::chrono::seconds(30));
    // Anything on stderr counts as a failure, even with status 0, because a shell function can
    // print an error and carry on. The missing result is tested first, so the later checks do not
    // dereference it.
    if (!result || result->status != 0 || !result->err.empty()) {
        ADD_FAILURE() << "the completion failed: " << (result ? result->err : "no end within 30 seconds");
        // ADD_FAILURE records the failure without ending the test, so the caller goes on with an
        // empty set and the remaining commands are still tried.
        return {};
    }
    std::set<std::string> offered;
    std::istringstream lines(result->out);
    for (std::string line; std::getline(lines, line);) {
        // With an empty COMPREPLY, printf still prints one blank line; dropping it makes "nothing
        // offered" an empty set.
        if (!line.empty()) {
            offered.insert(line);
        }
    }
    return offered;
}

TEST(CliPackaging, BashCompletionOffersEveryCommandAndItsOptions)
{
    const auto commands = cli_commands();
    const auto subcommands = subcommand_names(commands);
    for (const auto& [command, options] : commands) {
        SCOPED_TRACE("vindrel " + command);
        std::set<std::string> expected(options.begin(), options.end());
        if (command.empty()) {
            // Right after `vindrel` both are possible, so the subcommands are expected next to the
            // program's own options.
            expected.insert(subcommands.begin(), subcommands.end());
        } else if (command == "help") {
            // `help` takes the name of another subcommand.
            expected = subcommands;
            // `help` is not offered as its own argument. Its options are not expected either,
            // because the assignment above replaced the whole set.
            expected.erase("help");
        }
        // For the program itself no words are passed, not one empty word: completions adds the
        // blank word to complete on its own, and a second one would shift the position. The sets
        // must be equal, so an option offered in the wrong place fails as well as a missing one.
        EXPECT_EQ(completions(command.empty() ? std::vector<std::string>{} : std::vector{command}), expected);
    }
}

}  // namespace
}  // namespace vindrel
