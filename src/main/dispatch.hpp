#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "config/config.hpp"
#include "core/async.hpp"
#include "core/error.hpp"
#include "main/cli.hpp"

namespace vindrel {

/// Removes " ' < > and backslash, keeps the first 32 characters and trims Unicode white space.
[[nodiscard]] std::string sanitize_display_name(std::string_view raw);

/// Writes the default configuration (with the sanitised display name, when one is left) to `path`,
/// creating its directory; the file is replaced whole and readable by its owner only, and when `path`
/// is a symbolic link the file it leads to is replaced and the link stays.
[[nodiscard]] Status write_default_config(const InitCommand& command, const std::filesystem::path& path);

/// The line `run` prints when it skips a pass: both numbers with one decimal.
[[nodiscard]] std::string skip_line(float usage, float max_cpu_pct);

/// The pause between passes of `run`: `interval_sec`, but at least five seconds.
[[nodiscard]] std::chrono::seconds pass_interval(std::uint64_t interval_sec);

/// Measures the host's CPU usage in percent for the gate of `run`.
using UsageProbe = std::function<float()>;

/// The loop of `run`: gate on CPU usage, run a round or print the skip line, then end (with `once`) or wait
/// for the next pass; a `stop` request lets a round in progress finish and ends the loop before the next
/// one, cutting the wait between passes short.
[[nodiscard]] asio::awaitable<Status> run_loop(
    const AppConfig& config, RunCommand command, Workers workers, UsageProbe measure_usage, std::stop_token stop);

/// What the first SIGINT or SIGTERM does to a command: let its round finish, or end the process.
enum class FirstSignal : std::uint8_t { FinishesTheRound, EndsTheProcess };

/// `doctor` has no round to finish and ends at the first signal; the other commands finish theirs.
[[nodiscard]] FirstSignal first_signal(const CliCommand& command);

/// Carries out a parsed command: init writes the configuration, bench runs one round (whole, even once
/// `stop` is requested), run runs the loop until `stop` is requested.
[[nodiscard]] asio::awaitable<Status> dispatch(CliCommand command, Workers workers, std::stop_token stop);

}  // namespace vindrel
