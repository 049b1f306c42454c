#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include <asio/awaitable.hpp>

#include "config/adapter_choice.hpp"
#include "config/config.hpp"
#include "core/error.hpp"
#include "pass/pass.hpp"

namespace vindrel {

/// `bench`: one benchmark round with optional overrides.
struct BenchCommand {
    std::optional<std::string> workload;
    std::optional<std::uint32_t> configs;
    bool no_submit = false;
    std::optional<AdapterChoice> adapter;  ///< replaces the configuration's adapters and exclusions
};

/// `vindrel bench`: one pass on `host` with the command's overrides of `config`, never setting an adapter aside; a
/// `stop` request lets the round in progress finish, its submission included, and starts no further one.
[[nodiscard]] asio::awaitable<Status> bench_command(
    const AppConfig& config, BenchCommand command, const PassHost& host, std::stop_token stop);

}  // namespace vindrel
