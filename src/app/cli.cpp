/*
 * Turns the argument vector into either a typed command or the text and status to exit with. The
 * grammar lives in define, which fills a CLI11 app and binds its options to a Parsed; parsing,
 * help and the option listing each build a fresh app from it. parse_cli first looks for mistakes
 * that CLI11 would misreport or accept, then lets CLI11 parse, and last finds the parsed
 * subcommand in a table that builds its command. Validators run during the parse, so the table
 * converts the same texts again without handling failure. Only parse prints and ends the process.
 */
#include "app/cli.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>
#include <type_traits>

#include <CLI/CLI.hpp>

#include "core/duration.hpp"
#include "core/exit_status.hpp"
#include "core/output.hpp"
#include "run/pause.hpp"

namespace vindrel {
namespace {

constexpr const char* description = "Native Vindrel Research Network compute client";
// VINDREL_VERSION has to be a string literal, because the two are joined at compile time.
constexpr const char* version_text = "vindrel " VINDREL_VERSION;

// Targets that CLI11 writes through references, so the object must stay in place while the app
// parses. Some are bound by several subcommands, such as state_dir by run, status, pause and
// resume; that works because exactly one subcommand is accepted. An empty string here does not
// tell an absent option from an empty value, which is why presence is read from the option's
// count.
struct Parsed {
    std::string display_name;
    std::string workload;
    std::string configs;
    std::string adapter;
    bool no_submit = false;
    bool once = false;
    bool json = false;
    std::string state_dir;
    std::string duration;
    std::string help_topic;
};

// The pointers belong to the CLI::App that define filled and are valid only as long as it lives.
struct Subcommands {
    CLI::App* init;
    CLI::App* bench;
    CLI::App* run;
    CLI::App* doctor;
    CLI::App* adapters;
    CLI::App* status;
    CLI::App* pause;
    CLI::App* resume;
    CLI::App* help;
};

// The Throw policy makes a repeated option an error instead of letting one of the values win.
CLI::Option* add_text_option(CLI::App& app, const std::string& name, std::string& target, const std::string& value_name)
{
    return app.add_option(name, target)
        ->type_name(value_name)
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

// `--state-dir` names a directory; an empty value would quietly mean the working directory.
CLI::Option* add_dir_option(CLI::App& app, std::string& target)
{
    // A CLI11 validator answers with an empty string for a good value and with the error message
    // for a bad one; the empty description adds nothing to the help text.
    return add_text_option(app, "--state-dir", target, "DIR")->check(CLI::Validator(
        [](const std::string& text) { return text.empty() ? std::string("an empty value names no directory") : std::string(); },
        ""));
}

// `--configs` is a signed 64-bit decimal number that must fit an unsigned 32-bit count. CLI11's own
// conversion would also read octal ("0200" as 128), hexadecimal and surrounding blanks.
std::expected<std::uint32_t, std::string> read_configs(std::string_view text)
{
    // Takes off one sign at most, so "+-5" leaves "-5", whose remaining sign fails the digit
    // check.
    const std::string_view digits = text.starts_with('+') || text.starts_with('-') ? text.substr(1) : text;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::unexpected("'" + std::string(text) + "' is not a decimal whole number");
    }
    // std::from_chars reads a minus sign but no plus, so only the plus is dropped. "+0200" gives
    // 200, and "-5" is read as -5 and then refused by the range check.
    const std::string_view number = text.starts_with('+') ? digits : text;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // 4294967295 is the last value accepted. A number too long even for 64 bits sets the error
    // code and gets the same range message.
    if (error != std::errc() || value < 0 || value > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
        return std::unexpected("value " + std::string(text) + " not in range 0 to "
            + std::to_string(std::numeric_limits<std::uint32_t>::max()));
    }
    return static_cast<std::uint32_t>(value);
}

// `--adapter` takes `all`, `best` or selectors separated by commas.
void add_adapter_option(CLI::App& command, std::string& target)
{
    add_text_option(command, "--adapter", target, "ADAPTER")
        ->check(CLI::Validator(
            [](std::string& text) {
                return parse_adapter_option(text) ? std::string()
                                                  : "'" + text + "' is not all, best or a comma-separated list of "
                                                        "adapter selectors (an index such as 1, or pci:DDDD:BB:DD.F)";
            },
            ""));
}

// The text has passed the same parser as a validator by the time this is called, so an empty
// result means that the option was not given.
std::optional<AdapterChoice> adapter_given(const CLI::App& command, const std::string& text)
{
    return command.count("--adapter") != 0 ? parse_adapter_option(text) : std::nullopt;
}

// The single definition of the command line. A new subcommand needs a member in Subcommands, its
// options here and, unless it is handled apart as help is, a CliCommand alternative with a row in
// the table of parse_cli.
Subcommands define(CLI::App& app, Parsed& parsed)
{
    Subcommands subs{};
    // Subcommands copy the help flag of their parent when they are created, so it is set before
    // the first of them is added.
    app.set_help_flag("-h,--help", "Print help");
    app.set_version_flag("-V,--version", version_text, "Print version");
    // Means exactly one: none at all and a second one are both parse errors.
    app.require_subcommand(1);

    subs.init = app.add_subcommand("init", "Create ~/.vindrel/config.toml");
    add_text_option(*subs.init, "--display-name", parsed.display_name, "DISPLAY_NAME");

    subs.bench = app.add_subcommand("bench", "Run one benchmark and optionally submit it to Vindrel");
    add_text_option(*subs.bench, "--workload", parsed.workload, "WORKLOAD");
    add_text_option(*subs.bench, "--configs", parsed.configs, "CONFIGS")->check(CLI::Validator(
        [](std::string& text) {
            // Only checks; the number is dropped and parse_cli reads it again with the same
            // function, so the two calls must keep the same rules.
            const auto count = read_configs(text);
            return count ? std::string() : count.error();
        },
        ""));
    // Repeating the flag is refused, as it is for options with a value.
    subs.bench->add_flag("--no-submit", parsed.no_submit)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    add_adapter_option(*subs.bench, parsed.adapter);

    subs.run = app.add_subcommand("run",
        "Run forever, skipping a pass on high CPU usage, outside compute hours, on battery or while paused, and an "
        "adapter's round while it is too hot");
    subs.run->add_flag("--once", parsed.once)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    add_adapter_option(*subs.run, parsed.adapter);
    add_dir_option(*subs.run, parsed.state_dir);

    subs.doctor = app.add_subcommand("doctor", "Check the GPU, its driver, the configuration and the endpoint");

    subs.adapters = app.add_subcommand("adapters", "List the GPU adapters and the selectors that name them");
    subs.adapters->add_flag("--json", parsed.json)->multi_option_policy(CLI::MultiOptionPolicy::Throw);

    subs.status = app.add_subcommand("status", "Show what `vindrel run` is doing; exit 1 unless it is alive");
    subs.status->add_flag("--json", parsed.json)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    add_dir_option(*subs.status, parsed.state_dir);

    subs.pause = app.add_subcommand("pause", "Start no pass of `vindrel run` for a while, or until resume");
    add_text_option(*subs.pause, "--for", parsed.duration, "DURATION")
        ->check(CLI::Validator(
            [](const std::string& text) {
                // Checked against the same limit that parse_cli uses when it converts the text for
                // good.
                const auto duration = parse_duration(text, longest_pause);
                return duration ? std::string() : duration.error().message();
            },
            ""));
    add_dir_option(*subs.pause, parsed.state_dir);

    subs.resume = app.add_subcommand("resume", "Let `vindrel run` start its passes again");
    add_dir_option(*subs.resume, parsed.state_dir);

    subs.help = app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
    // The topic is optional; without one, help_exit shows the help of the whole program.
    subs.help->add_option("subcommand", parsed.help_topic)->type_name("COMMAND");
    return subs;
}

// CLI11 refuses `--option=` with nothing after the sign; an empty value is a present, empty text,
// so the value moves into an argument of its own, which CLI11 accepts.
std::vector<std::string> split_empty_values(const std::vector<std::string>& args)
{
    std::vector<std::string> out;
    for (const auto& arg : args) {
        // The first equals sign must also be the last character: "--state-dir=" becomes
        // "--state-dir" and an empty argument, while "--display-name=a=" stays whole. The length
        // check leaves a bare "--=" alone.
        if (arg.size() > 3 && arg.starts_with("--") && arg.back() == '=' && arg.find('=') == arg.size() - 1) {
            out.push_back(arg.substr(0, arg.size() - 1));
            out.emplace_back();
        } else {
            out.push_back(arg);
        }
    }
    return out;
}

std::string usage_line(const CLI::App& app)
{
    return "Usage: " + app.get_name() + " [OPTIONS] <COMMAND>\n\nFor more information, try '--help'.\n";
}

CliExit usage_error(const CLI::App& app, const std::string& message)
{
    return {.status = exit_usage, .out = {}, .err = "error: " + message + "\n\n" + usage_line(app)};
}

// CLI11 reports a first word that names no subcommand as a missing subcommand; name it instead.
std::optional<std::string> unknown_subcommand(CLI::App& app, const std::vector<std::string>& args)
{
    // Starts behind the program name and judges only the first word without a leading dash. The
    // program's own options take no value, so that word stands where the subcommand belongs; later
    // words are left to CLI11.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i].starts_with("-")) {
            continue;
        }
        // With a filter, get_subcommands searches all defined subcommands; without one it lists
        // only those already parsed, which would be none here.
        const auto named = app.get_subcommands([&](const CLI::App* sub) { return sub->check_name(args[i]); });
        return named.empty() ? std::optional(args[i]) : std::nullopt;
    }
    // No bare word at all, as in "--help" alone, is for CLI11 to handle.
    return std::nullopt;
}

// A flag takes no value, but CLI11 reads `--once=0` or `--no-submit=false` as the flag switched off;
// such an argument is named so that it can be refused.
std::optional<std::string> flag_given_a_value(CLI::App& app, const std::vector<std::string>& args)
{
    // Names are looked up in the program and in every subcommand, not just the one that was typed.
    // An option name must therefore not be a flag in one command and take a value in another, or
    // its "--name=value" form would be refused in both.
    std::vector<const CLI::App*> commands = {&app};
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        commands.push_back(sub);
    }
    for (std::size_t i = 1; i < args.size(); ++i) {
        const auto equals = args[i].find('=');
        if (!args[i].starts_with("--") || equals == std::string::npos) {
            continue;
        }
        const std::string name = args[i].substr(0, equals);
        for (const CLI::App* command : commands) {
            const CLI::Option* option = command->get_option_no_throw(name);
            // A flag is recognised by expecting no values; options such as "--configs" expect one
            // and pass.
            if (option != nullptr && option->get_expected_max() == 0) {
                return name;
            }
        }
    }
    return std::nullopt;
}

// The help of the program, or of the subcommand named `topic`, from a definition that has parsed
// nothing (CLI11 shows a parsed subcommand's help in place of the program's).
CliExit help_exit(const std::string& program, const std::string& topic)
{
    CLI::App app(description, program);
    Parsed unused;
    define(app, unused);
    if (topic.empty()) {
        return {.status = exit_success, .out = app.help(), .err = {}};
    }
    const auto named = app.get_subcommands([&](const CLI::App* sub) { return sub->check_name(topic); });
    if (named.empty()) {
        return usage_error(app, "unrecognized subcommand '" + topic + "'");
    }
    // Passing the program name puts it before the subcommand in the usage line, as in "vindrel
    // bench".
    return {.status = exit_success, .out = named.front()->help(program), .err = {}};
}

// The value of `option` of `command`, when given.
std::optional<std::string> given(const CLI::App& command, const char* option, const std::string& value)
{
    // The count keeps an empty value apart from an absent option: --display-name "" gives an empty
    // string, leaving it out gives nullopt.
    return command.count(option) != 0 ? std::optional(value) : std::nullopt;
}

// The `--state-dir` of `command`, when given.
std::optional<std::filesystem::path> state_dir(const CLI::App& command, const Parsed& parsed)
{
    return given(command, "--state-dir", parsed.state_dir);
}

}  // namespace

std::variant<CliCommand, CliExit> parse_cli(const std::vector<std::string>& raw_args)
{
    // Only the file name is kept, so "/usr/bin/vindrel" appears as "vindrel" in help and errors.
    const std::string program = raw_args.empty() ? "vindrel" : std::filesystem::path(raw_args.front()).filename().string();
    CLI::App app(description, program);
    Parsed parsed;
    Subcommands subs = define(app, parsed);

    // A call without arguments counts as a usage error: the full help goes to the error stream,
    // with the usage status.
    if (raw_args.size() <= 1) {
        return CliExit{.status = exit_usage, .out = {}, .err = app.help()};
    }
    const std::vector<std::string> args = split_empty_values(raw_args);
    if (const auto unknown = unknown_subcommand(app, args)) {
        return usage_error(app, "unrecognized subcommand '" + *unknown + "'");
    }
    // Needs the raw arguments: once split, "--once=" has lost the equals sign that this check
    // looks for.
    if (const auto flag = flag_given_a_value(app, raw_args)) {
        return usage_error(app, "the flag '" + *flag + "' takes no value");
    }

    // CLI11 expects a vector in reverse order and without the program name: {"vindrel", "run",
    // "--once"} becomes {"--once", "run"}. The early return above guarantees an element for the "-
    // 1" to leave out.
    std::vector<std::string> reversed(args.rbegin(), args.rend() - 1);
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        // Help and version requests derive from ParseError, so their handlers must stand before
        // the general one. The subcommand parsed so far picks the text: "bench --help" shows that
        // of bench, a plain "--help" that of the program.
        return help_exit(program, app.get_subcommands().empty() ? "" : app.get_subcommands().front()->get_name());
    } catch (const CLI::CallForVersion&) {
        return CliExit{.status = exit_success, .out = std::string(version_text) + "\n", .err = {}};
    } catch (const CLI::ParseError& e) {
        return usage_error(app, e.what());
    }

    // Handled before the table because help has no CliCommand of its own.
    if (subs.help->parsed()) {
        return help_exit(program, parsed.help_topic);
    }
    // Each subcommand with the command it stands for; none is taken for granted.
    const std::pair<const CLI::App*, std::function<CliCommand()>> commands[] = {
        {subs.init,
            [&] { return InitCommand{.display_name = given(*subs.init, "--display-name", parsed.display_name)}; }},
        {subs.bench,
            [&] {
                // The validator accepted this text during the parse, so read_configs can be
                // dereferenced below without a check.
                const auto configs = given(*subs.bench, "--configs", parsed.configs);
                return BenchCommand{
                    .workload = given(*subs.bench, "--workload", parsed.workload),
                    .configs = configs ? std::optional(*read_configs(*configs)) : std::nullopt,
                    .no_submit = parsed.no_submit,
                    .adapter = adapter_given(*subs.bench, parsed.adapter),
                };
            }},
        {subs.run,
            [&] {
                return RunCommand{.once = parsed.once,
                    .adapter = adapter_given(*subs.run, parsed.adapter),
                    .state_dir = state_dir(*subs.run, parsed)};
            }},
        {subs.doctor, [] { return DoctorCommand{}; }},
        {subs.adapters, [&] { return AdaptersCommand{.json = parsed.json}; }},
        {subs.status, [&] { return StatusCommand{.json = parsed.json, .state_dir = state_dir(*subs.status, parsed)}; }},
        {subs.pause,
            [&] {
                // As with --configs, a given text has already passed parse_duration with this
                // limit.
                const auto duration = given(*subs.pause, "--for", parsed.duration);
                return PauseCommand{
                    .duration = duration ? std::optional(*parse_duration(*duration, longest_pause)) : std::nullopt,
                    .state_dir = state_dir(*subs.pause, parsed)};
            }},
        {subs.resume, [&] { return ResumeCommand{.state_dir = state_dir(*subs.resume, parsed)}; }},
    };
    static_assert(std::extent_v<decltype(commands)> == std::variant_size_v<CliCommand>,
        "every command of the command line has its subcommand here");
    // At most one row matches, and only its function runs, so no other command is built.
    for (const auto& [subcommand, command] : commands) {
        if (subcommand->parsed()) {
            return command();
        }
    }
    // The parser requires one subcommand, and each has its entry above.
    return usage_error(app, "a subcommand is required");
}

// Returns only with a command to run; help, version and usage errors end the process here with
// their status.
CliCommand parse(int argc, char** argv)
{
    auto outcome = parse_cli(std::vector<std::string>(argv, argv + argc));
    if (auto* command = std::get_if<CliCommand>(&outcome)) {
        return std::move(*command);
    }
    // Help and version text that cannot be written end the process as any other output does.
    const auto& exit = std::get<CliExit>(outcome);
    print_out(exit.out);
    print_err(exit.err);
    std::exit(exit.status);
}

// Reads the names from a fresh definition, so the list follows define without being kept by hand.
// The first entry, with an empty command, holds the program's own options.
std::vector<CommandOptions> cli_commands()
{
    CLI::App app(description, "vindrel");
    Parsed unused;
    define(app, unused);
    const auto names = [](const CLI::App& command) {
        std::vector<std::string> out;
        for (const CLI::Option* option : command.get_options()) {
            // CLI11 stores names without dashes, so "h" and "json" become "-h" and "--json". A
            // positional such as the topic of help has neither kind of name and adds nothing.
            for (const std::string& name : option->get_snames()) {
                out.push_back("-" + name);
            }
            for (const std::string& name : option->get_lnames()) {
                out.push_back("--" + name);
            }
        }
        return out;
    };
    std::vector<CommandOptions> out{{.command = {}, .options = names(app)}};
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        out.push_back({.command = sub->get_name(), .options = names(*sub)});
    }
    return out;
}

}  // namespace vindrel
