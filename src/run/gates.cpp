/*
 * Builds the skip, with its reason and printed line, for a pause, the compute hours, battery power
 * and CPU usage. Each gate receives its reading as an argument and returns nothing when the pass
 * may go on, while system_gate_probes supplies the functions that read the real host.
 */
#include "run/gates.hpp"

#include "core/text.hpp"
#include "system/local_time.hpp"

namespace vindrel {

std::optional<Skip> pause_gate(const std::optional<Pause>& pause, const TimeZone& zone)
{
    // The end of the pause is only printed, not compared with the clock, so a pause that has run
    // out must be dropped before this call.
    if (!pause) {
        return std::nullopt;
    }
    const std::string until = pause->until ? " until " + rfc3339_text(zone(*pause->until)) : std::string();
    return Skip{SkipReason::Paused, "skip: paused" + until + "\n"};
}

std::optional<Skip> hours_gate(const std::vector<ComputeWindow>& windows, const LocalTime& now)
{
    const auto next = next_window_start(windows, minute_of_day(now));
    if (!next) {
        return std::nullopt;
    }
    return Skip{SkipReason::Hours, "skip: outside compute hours (next window at " + clock_text(*next) + ")\n"};
}

std::optional<Skip> battery_gate(const ComputeConfig& compute, PowerSource source)
{
    if (compute.on_battery || source != PowerSource::Battery) {
        return std::nullopt;
    }
    return Skip{SkipReason::Battery, "skip: on battery\n"};
}

std::string skip_line(float usage, float max_cpu_pct)
{
    return "skip: CPU usage " + fixed(usage, 1) + "% > max_cpu_pct " + fixed(max_cpu_pct, 1) + "%\n";
}

std::optional<Skip> cpu_gate(const ComputeConfig& compute, float usage)
{
    // Usage equal to the limit passes, and so does a NaN reading, because its comparison is false.
    if (!(usage > compute.max_cpu_pct)) {
        return std::nullopt;
    }
    return Skip{SkipReason::Cpu, skip_line(usage, compute.max_cpu_pct)};
}

GateProbes system_gate_probes()
{
    return {
        .measure_usage = measure_cpu_usage,
        .power_source = [] { return power_source(read_power_supplies(host_sysfs_root)); },
        .zone = host_local_time,
    };
}

}  // namespace vindrel
