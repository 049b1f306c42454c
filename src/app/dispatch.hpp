#pragma once

#include <cstdint>
#include <stop_token>

#include <asio/awaitable.hpp>

#include "app/cli.hpp"
#include "core/async.hpp"
#include "core/error.hpp"

namespace vindrel {

/// What the first SIGINT or SIGTERM does to a command: let its round finish, or end the process.
enum class FirstSignal : std::uint8_t { FinishesTheRound, EndsTheProcess };

/// `doctor` has no round to finish and ends at the first signal; the other commands finish theirs.
[[nodiscard]] FirstSignal first_signal(const CliCommand& command);

/// Carries out a parsed command with this host's seams, each by its command's file: init writes the configuration,
/// bench runs one pass (its round in progress whole, even once `stop` is requested), run runs the loop until `stop`
/// is requested.
[[nodiscard]] asio::awaitable<Status> dispatch(CliCommand command, Workers workers, std::stop_token stop);

}  // namespace vindrel
