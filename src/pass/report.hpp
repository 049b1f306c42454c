#pragma once

#include <string>

#include "core/error.hpp"
#include "core/json_text.hpp"
#include "gpu/result.hpp"
#include "system/system.hpp"

namespace vindrel {

/// The report's best line without its indent or line feed, as "best: id=7 fast=12 slow=37 pnl=3.5000% win_rate=60.00%".
[[nodiscard]] std::string best_line(const BestResult& best);

/// The ten report lines of a round, each ended by a line feed.
[[nodiscard]] std::string report_text(const BenchResult& result, const CpuSnapshot& snapshot);

/// Prints the ten report lines on standard output.
void print_report(const BenchResult& result, const CpuSnapshot& snapshot);

/// The line printed when no submission was attempted.
[[nodiscard]] std::string submit_skipped_line();

/// The line (or lines) showing the server's answer as indented JSON.
[[nodiscard]] std::string submit_answer_line(const Json& answer);

/// The line showing a failed submission by the error's outermost message.
[[nodiscard]] std::string submit_error_line(const Error& error);

}  // namespace vindrel
