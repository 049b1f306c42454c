#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>

#include <asio/awaitable.hpp>

#include "config/adapter_choice.hpp"
#include "config/config.hpp"
#include "core/error.hpp"
#include "pass/pass.hpp"

namespace vindrel {

/// `run`: benchmark rounds forever, or one pass with `once`, keeping its lock and status in `state_dir` (when
/// given, else where `state_dir_path` finds it).
struct RunCommand {
    bool once = false;
    std::optional<AdapterChoice> adapter;  ///< replaces the configuration's adapters and exclusions
    std::optional<std::filesystem::path> state_dir;
};

/// `vindrel run`: opens the run's state (its lock, status file and metrics server, which stop when it returns) and
/// runs the loop (`run_loop`) on `host` with this host's gates until it ends or `stop` is requested, reading the
/// configuration file again when SIGHUP asks for it.
[[nodiscard]] asio::awaitable<Status> run_command(
    const AppConfig& config, RunCommand command, const PassHost& host, std::stop_token stop);

}  // namespace vindrel
