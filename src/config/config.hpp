#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/adapter_choice.hpp"
#include "config/hours.hpp"
#include "config/nesting.hpp"
#include "core/error.hpp"

namespace vindrel {

/// The contributor's public identity.
struct UserConfig {
    std::string display_name = "native-anonymous";

    bool operator==(const UserConfig&) const = default;
};

/// What a round benchmarks, how often `run` benchmarks and when it may.
struct ComputeConfig {
    std::string workload = "medium";
    std::string strategy = "sma";
    std::uint64_t interval_sec = 60;
    float max_cpu_pct = 50.0F;
    std::vector<ComputeWindow> hours;  ///< local-time windows `run` computes in; none: always
    bool on_battery = false;           ///< whether `run` computes while the host runs on battery

    bool operator==(const ComputeConfig&) const = default;
};

/// Where results are posted and with which credential.
struct ApiConfig {
    std::string endpoint = default_endpoint();
    std::string auth_token;
    bool submit = true;

    /// The endpoint of this build: https, the deployment's host and the submission path.
    static std::string default_endpoint();

    bool operator==(const ApiConfig&) const = default;
};

/// Where `run` serves its Prometheus metrics.
struct MetricsConfig {
    std::string listen;  ///< "HOST:PORT" or "[IPV6]:PORT"; empty serves none

    bool operator==(const MetricsConfig&) const = default;
};

/// The whole configuration file; a default-constructed record holds the built-in defaults.
struct AppConfig {
    UserConfig user;
    ComputeConfig compute;
    ApiConfig api;
    GpuConfig gpu;
    MetricsConfig metrics;

    bool operator==(const AppConfig&) const = default;
};

/// The largest configuration file read, in bytes; a longer file is refused rather than read whole.
inline constexpr std::size_t max_config_bytes = std::size_t{1} << 20;

/// The host facts `config_path` consults, so tests can supply their own.
struct HomeLookup {
    std::function<std::optional<std::string>()> home_variable;
    std::function<std::optional<std::string>()> account_home;
};

/// Reads HOME from the environment and the home directory from the user database.
[[nodiscard]] HomeLookup system_home_lookup();

/// The configuration file path: home (HOME if set and non-empty, else the account's) / .vindrel / config.toml,
/// with "." standing in for a missing home.
[[nodiscard]] std::filesystem::path config_path(const HomeLookup& lookup = system_home_lookup());

/// Loads the file at `path`: defaults when its status cannot be read, otherwise the parsed record or
/// "could not read config at …" (also for anything but a regular file of at most `max_config_bytes`) /
/// "invalid config TOML at …" over the cause.
[[nodiscard]] Result<AppConfig> load_config(const std::filesystem::path& path);

/// Loads the configuration from `config_path()` as `load_config` does.
[[nodiscard]] Result<AppConfig> load_or_default();

/// Parses TOML text into a record; every section and key must be present with its type, and the document
/// may nest at most `max_config_nesting` levels deep.
[[nodiscard]] Result<AppConfig> parse_config(std::string_view toml_text);

/// The TOML document for a record: three tables in file order, one `key = value` line per key.
[[nodiscard]] std::string to_toml(const AppConfig& config);

}  // namespace vindrel
