#pragma once

#include <string_view>

namespace vindrel {

/// Writes text to standard output and flushes it; a failed write ends the process with exit_runtime_failure.
void print_out(std::string_view text);

/// Writes text to standard error; a failed write is not reported, there being nowhere left to report it.
void print_err(std::string_view text);

}  // namespace vindrel
