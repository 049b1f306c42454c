#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/adapter_choice.hpp"
#include "gpu/webgpu/adapter_list.hpp"

namespace vindrel {

/// Why a pass ran no round, in the order a pass checks: the pause, the compute hours, the battery, the CPU usage,
/// then (every adapter too hot) the temperature.
enum class SkipReason : std::uint8_t { Paused, Hours, Battery, Cpu, Temperature };

/// Every skip reason, in the order documents list them.
inline constexpr std::array skip_reasons{
    SkipReason::Paused, SkipReason::Hours, SkipReason::Battery, SkipReason::Cpu, SkipReason::Temperature};

/// The name a document gives `reason`: "paused", "hours", "battery", "cpu" or "temperature".
[[nodiscard]] std::string_view skip_reason_name(SkipReason reason);

/// A gate that holds: its reason and the line printed for it, line feed included.
struct Skip {
    SkipReason reason;
    std::string line;

    bool operator==(const Skip&) const = default;
};

/// The gate a pass checks before each adapter's round: "skip: adapter N (SELECTOR) at 91 °C > max_temp_c 85" when the
/// adapter's known temperature `celsius` is above a set limit (`gpu.max_temp_c` not 0); nothing for an unknown
/// temperature or without a limit.
[[nodiscard]] std::optional<Skip> temperature_gate(
    const ListedAdapter& adapter, std::optional<int> celsius, const GpuConfig& gpu);

}  // namespace vindrel
