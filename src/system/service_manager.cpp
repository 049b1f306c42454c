#include "system/service_manager.hpp"

#include <systemd/sd-daemon.h>

#include <cstdint>
#include <ctime>
#include <string>

namespace vindrel {

ServiceNotify system_service_notify()
{
    return [](std::string_view message) {
        // The message is a hint to the service manager; there is nothing to do when it cannot be sent.
        (void)::sd_notify(0, std::string(message).c_str());
    };
}

std::optional<std::chrono::microseconds> watchdog_ping_interval()
{
    std::uint64_t usec = 0;
    if (::sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) {
        return std::nullopt;
    }
    return std::chrono::microseconds(usec / 2);
}

std::string monotonic_usec_assignment()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const auto usec
        = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
    return "MONOTONIC_USEC=" + std::to_string(usec);
}

}  // namespace vindrel
