#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "core/error.hpp"

namespace vindrel {

/// The host facts the state directory is chosen by, so tests can supply their own.
struct StateLookup {
    std::function<std::optional<std::string>(const char* name)> variable;  ///< an environment variable, if set
    HomeLookup home;
};

/// Reads the environment and the user database.
[[nodiscard]] StateLookup system_state_lookup();

/// Where `run` keeps its lock and status: `given` (`--state-dir`), else $STATE_DIRECTORY, else
/// $XDG_STATE_HOME/vindrel, else HOME/.local/state/vindrel (home as `config_path` finds it, "." without one);
/// an empty variable counts as unset.
[[nodiscard]] std::filesystem::path state_dir_path(
    const std::optional<std::filesystem::path>& given, const StateLookup& lookup = system_state_lookup());

/// Creates `dir` and its missing parents with mode 0700 (existing ones are left as they are), or fails with
/// "could not create the state directory DIR" over the cause.
[[nodiscard]] Status create_state_dir(const std::filesystem::path& dir);

}  // namespace vindrel
