#include "run/gates.hpp"

#include "run/run_loop.hpp"

namespace vindrel {

std::optional<Skip> pause_gate(const std::optional<Pause>& pause, const TimeZone& zone)
{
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

std::optional<Skip> cpu_gate(const ComputeConfig& compute, float usage)
{
    if (!(usage > compute.max_cpu_pct)) {
        return std::nullopt;
    }
    return Skip{SkipReason::Cpu, skip_line(usage, compute.max_cpu_pct)};
}

std::optional<Skip> temperature_gate(const ListedAdapter& adapter, std::optional<int> celsius, const GpuConfig& gpu)
{
    if (gpu.max_temp_c == 0 || !celsius || *celsius <= static_cast<long long>(gpu.max_temp_c)) {
        return std::nullopt;
    }
    return Skip{SkipReason::Temperature,
        "skip: " + adapter_label(adapter) + " at " + std::to_string(*celsius) + " °C > max_temp_c "
            + std::to_string(gpu.max_temp_c) + "\n"};
}

}  // namespace vindrel
