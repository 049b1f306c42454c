#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vindrel {

/// Which GPU adapters a pass runs on: every hardware adapter, the single high-performance pick, or those listed.
enum class AdapterSet : std::uint8_t { All, Best, Listed };

/// The adapters a pass uses; with `Listed`, the selectors that name them.
struct AdapterChoice {
    AdapterSet set = AdapterSet::All;
    std::vector<std::string> selectors;  ///< canonical, in the order given, each once

    bool operator==(const AdapterChoice&) const = default;
};

/// The highest `max_temp_c` a configuration may set, in degrees Celsius.
inline constexpr std::uint32_t highest_max_temp_c = 150;

/// The shortest and longest time a configuration may give a GPU round, in seconds.
inline constexpr std::uint32_t shortest_round_timeout_sec = 5;
inline constexpr std::uint32_t longest_round_timeout_sec = 3600;

/// The `[gpu]` table: which adapters a pass uses, which it never uses, how hot one may be for its round, and how
/// long its round may take.
struct GpuConfig {
    AdapterChoice adapters;
    std::vector<std::string> exclude;       ///< canonical selectors, each once
    std::uint32_t max_temp_c = 0;           ///< degrees Celsius above which an adapter's round is skipped; 0: no limit
    std::uint32_t round_timeout_sec = 120;  ///< seconds after which a GPU round's process is stopped

    bool operator==(const GpuConfig&) const = default;
};

/// `text` as a canonical selector: an index (a decimal number from 1, written without leading zeros) or `pci:`
/// and a bus address `DDDD:BB:DD.F` in hexadecimal (written lower-case); nothing when it is neither.
[[nodiscard]] std::optional<std::string> canonical_selector(std::string_view text);

/// Canonical selectors for `texts`, duplicates removed (the first kept); nothing when any one is malformed.
[[nodiscard]] std::optional<std::vector<std::string>> canonical_selectors(const std::vector<std::string>& texts);

/// The value of `--adapter`: `all`, `best`, or selectors separated by commas; nothing when malformed.
[[nodiscard]] std::optional<AdapterChoice> parse_adapter_option(std::string_view text);

}  // namespace vindrel
