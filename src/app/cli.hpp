#pragma once

#include <string>
#include <variant>
#include <vector>

#include "commands/adapters.hpp"
#include "commands/bench.hpp"
#include "commands/doctor.hpp"
#include "commands/init.hpp"
#include "commands/pause.hpp"
#include "commands/run.hpp"
#include "commands/status.hpp"

namespace vindrel {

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
