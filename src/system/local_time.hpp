#pragma once

#include <chrono>

#include "core/wall_time.hpp"

namespace vindrel {

/// The moment in the host's time zone (the TZ variable, else /etc/localtime, else UTC), as the C library finds it.
[[nodiscard]] LocalTime host_local_time(std::chrono::sys_seconds moment);

}  // namespace vindrel
