#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "core/wall_time.hpp"
#include "pass/skip.hpp"
#include "run/pause.hpp"
#include "system/power.hpp"
#include "system/system.hpp"

namespace vindrel {

/// "skip: paused until 2026-12-16T21:00:00+01:00" (the end in `zone`'s local time) or "skip: paused" while `pause`
/// is in force; nothing without one.
[[nodiscard]] std::optional<Skip> pause_gate(const std::optional<Pause>& pause, const TimeZone& zone);

/// "skip: outside compute hours (next window at HH:MM)" when `now` (local time) is outside every one of `windows`;
/// nothing inside one or without windows.
[[nodiscard]] std::optional<Skip> hours_gate(const std::vector<ComputeWindow>& windows, const LocalTime& now);

/// "skip: on battery" when the host runs on battery and `compute` does not allow it; nothing otherwise.
[[nodiscard]] std::optional<Skip> battery_gate(const ComputeConfig& compute, PowerSource source);

/// The line `run` prints when the CPU usage gate holds: both numbers with one decimal.
[[nodiscard]] std::string skip_line(float usage, float max_cpu_pct);

/// The CPU usage gate's skip line (`skip_line`) when `usage` is above `compute.max_cpu_pct`; nothing at or below it,
/// or when either is not a number.
[[nodiscard]] std::optional<Skip> cpu_gate(const ComputeConfig& compute, float usage);

/// The host facts the gates of `run` read beside the clock and the pause mark: the CPU usage, the power supply and
/// the local time zone.
struct GateProbes {
    UsageProbe measure_usage;
    std::function<PowerSource()> power_source;
    TimeZone zone;
};

/// The host's own: the 350 ms CPU usage measurement, the power supplies under /sys and the host's time zone.
[[nodiscard]] GateProbes system_gate_probes();

}  // namespace vindrel
