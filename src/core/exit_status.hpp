#pragma once

namespace vindrel {

/// Exit status of a command that did what it was asked, help and version output included.
inline constexpr int exit_success = 0;
/// Exit status of a command that failed, after its "Error: " report.
inline constexpr int exit_failed_command = 1;
/// Exit status of a command line the parser refused.
inline constexpr int exit_usage = 2;
/// Exit status when the runtime cannot start or standard output cannot be written.
inline constexpr int exit_runtime_failure = 101;

}  // namespace vindrel
