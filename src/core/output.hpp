#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vindrel {

/// Writes text to standard output and flushes it; a failed write ends the process with exit_runtime_failure.
void print_out(std::string_view text);

/// Writes text to standard error; a failed write is not reported, there being nowhere left to report it.
void print_err(std::string_view text);

/// How much a message on standard error matters to whoever reads the log.
enum class Severity : std::uint8_t { Warning, Error };

/// Whether `journal_stream`, the value of $JOURNAL_STREAM ("DEVICE:INODE" in decimal, or none), names the file open as
/// `fd`: the service manager connected it to the journal.
[[nodiscard]] bool is_journal_stream(int fd, const char* journal_stream);

/// `text` with the journal's priority prefix before each of its lines: "<4>" for a warning, "<3>" for an error.
[[nodiscard]] std::string with_priority(std::string_view text, Severity severity);

/// Writes a warning or an error (whole lines) to standard error as `print_err` does, each line with its priority
/// prefix (`with_priority`) when standard error is the journal, so that the journal files it at that priority.
void print_diagnostic(Severity severity, std::string_view text);

}  // namespace vindrel
