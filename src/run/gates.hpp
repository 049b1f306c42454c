#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "gpu/webgpu/adapter_list.hpp"
#include "run/pause.hpp"
#include "run/run_record.hpp"
#include "core/wall_time.hpp"
#include "system/power.hpp"

namespace vindrel {

/// A gate that holds: its reason and the line `run` prints, line feed included.
struct Skip {
    SkipReason reason;
    std::string line;

    bool operator==(const Skip&) const = default;
};

/// "skip: paused until 2026-12-16T21:00:00+01:00" (the end in `zone`'s local time) or "skip: paused" while `pause`
/// is in force; nothing without one.
[[nodiscard]] std::optional<Skip> pause_gate(const std::optional<Pause>& pause, const TimeZone& zone);

/// "skip: outside compute hours (next window at HH:MM)" when `now` (local time) is outside every one of `windows`;
/// nothing inside one or without windows.
[[nodiscard]] std::optional<Skip> hours_gate(const std::vector<ComputeWindow>& windows, const LocalTime& now);

/// "skip: on battery" when the host runs on battery and `compute` does not allow it; nothing otherwise.
[[nodiscard]] std::optional<Skip> battery_gate(const ComputeConfig& compute, PowerSource source);

/// The CPU usage gate's skip line (`skip_line`) when `usage` is above `compute.max_cpu_pct`; nothing at or below it,
/// or when either is not a number.
[[nodiscard]] std::optional<Skip> cpu_gate(const ComputeConfig& compute, float usage);

/// "skip: adapter N (SELECTOR) at 91 °C > max_temp_c 85" when the adapter's known temperature `celsius` is above a
/// set limit (`gpu.max_temp_c` not 0); nothing for an unknown temperature or without a limit.
[[nodiscard]] std::optional<Skip> temperature_gate(
    const ListedAdapter& adapter, std::optional<int> celsius, const GpuConfig& gpu);

}  // namespace vindrel
