#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/adapter_choice.hpp"

namespace vindrel {

/// `init`: write the default configuration, optionally with a display name.
struct InitCommand {
    std::optional<std::string> display_name;
};

/// `bench`: one benchmark round with optional overrides.
struct BenchCommand {
    std::optional<std::string> workload;
    std::optional<std::uint32_t> configs;
    bool no_submit = false;
    std::optional<AdapterChoice> adapter;  ///< replaces the configuration's adapters and exclusions
};

/// `run`: benchmark rounds forever, or one pass with `once`, keeping its lock and status in `state_dir` (when
/// given, else where `state_dir_path` finds it).
struct RunCommand {
    bool once = false;
    std::optional<AdapterChoice> adapter;  ///< replaces the configuration's adapters and exclusions
    std::optional<std::filesystem::path> state_dir;
};

/// `doctor`: check what a round needs and say what is missing.
struct DoctorCommand {};

/// `adapters`: list the GPU adapters and their selectors, as a table or, with `json`, as JSON.
struct AdaptersCommand {
    bool json = false;
};

/// `status`: what the `run` using `state_dir` (when given, else where `state_dir_path` finds it) is doing, as a
/// summary or, with `json`, as its status document.
struct StatusCommand {
    bool json = false;
    std::optional<std::filesystem::path> state_dir;
};

/// `pause`: no pass of the `run` using `state_dir` starts for `duration`, or until `resume` without one.
struct PauseCommand {
    std::optional<std::chrono::seconds> duration;
    std::optional<std::filesystem::path> state_dir;
};

/// `resume`: passes of the `run` using `state_dir` start again.
struct ResumeCommand {
    std::optional<std::filesystem::path> state_dir;
};

/// The parsed command line: exactly one subcommand.
using CliCommand = std::variant<InitCommand, BenchCommand, RunCommand, DoctorCommand, AdaptersCommand, StatusCommand,
    PauseCommand, ResumeCommand>;

/// What parsing ends with instead of a command: text for stdout or stderr and the process status.
struct CliExit {
    int status = 0;
    std::string out;
    std::string err;
};

/// Parses the process arguments (argv[0] first) into a command, or into the exit that help, version and
/// usage errors call for (status 0 with text on stdout, or status 2 with text on stderr).
[[nodiscard]] std::variant<CliCommand, CliExit> parse_cli(const std::vector<std::string>& args);

/// Parses the process arguments; prints and ends the process on help, version and usage errors.
[[nodiscard]] CliCommand parse(int argc, char** argv);

/// A command of the command line and the names of the options it takes, dashes included.
struct CommandOptions {
    std::string command;  ///< empty for the program itself
    std::vector<std::string> options;
};

/// The program's options, then each subcommand with its options, in the order the parser defines them, so that
/// the lists kept beside the program (manual page, shell completion) can be checked against the parser's own.
[[nodiscard]] std::vector<CommandOptions> cli_commands();

}  // namespace vindrel
