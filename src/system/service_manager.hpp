#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vindrel {

/// Sends one message ("READY=1", "STATUS=…", lines of such assignments) to the service manager that started this
/// process; does nothing when none did.
using ServiceNotify = std::function<void(std::string_view message)>;

/// libsystemd's sd_notify, which finds the service manager's socket in $NOTIFY_SOCKET.
[[nodiscard]] ServiceNotify system_service_notify();

/// How often the service manager wants "WATCHDOG=1": half the watchdog time it set for this process, so that one late
/// ping is not yet a missed one; nothing when it set none.
[[nodiscard]] std::optional<std::chrono::microseconds> watchdog_ping_interval();

/// "MONOTONIC_USEC=N", the monotonic clock now, which the service manager takes with "RELOADING=1" to tell this reload
/// from an earlier one.
[[nodiscard]] std::string monotonic_usec_assignment();

}  // namespace vindrel
