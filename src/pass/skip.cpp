/*
 * Names the reasons a pass gives for running no round, and decides whether one adapter is too hot
 * for its round.
 */
#include "pass/skip.hpp"

namespace vindrel {

std::string_view skip_reason_name(SkipReason reason)
{
    switch (reason) {
    case SkipReason::Paused:
        return "paused";
    case SkipReason::Hours:
        return "hours";
    case SkipReason::Battery:
        return "battery";
    case SkipReason::Cpu:
        return "cpu";
    case SkipReason::Temperature:
        break;
    }
    return "temperature";
}

std::optional<Skip> temperature_gate(const ListedAdapter& adapter, std::optional<int> celsius, const GpuConfig& gpu)
{
    // The limit itself is still allowed: with max_temp_c 85, 85 °C runs and 86 °C skips.
    if (gpu.max_temp_c == 0 || !celsius || *celsius <= static_cast<long long>(gpu.max_temp_c)) {
        return std::nullopt;
    }
    return Skip{SkipReason::Temperature,
        "skip: " + adapter_label(adapter) + " at " + std::to_string(*celsius) + " °C > max_temp_c "
            + std::to_string(gpu.max_temp_c) + "\n"};
}

}  // namespace vindrel
