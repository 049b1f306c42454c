#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/wall_time.hpp"
#include "run/run_record.hpp"

namespace vindrel {

/// What the pass in progress, or the latest one, has done so far.
struct PassTally {
    std::optional<WallTime> running_since;  ///< while a pass runs: when it began
    std::uint64_t gpu_rounds = 0;
    std::uint64_t cpu_rounds = 0;
    std::uint64_t submitted = 0;  ///< rounds whose submission was accepted
    std::string skipped;          ///< why the pass ran no round ("on battery"); empty when it ran one
};

/// The one line `systemctl status` shows for `run`, times in `zone`'s local time: "starting" before the first pass,
/// "pass 13 running since 21:41:05" during one, "pass 12 at 21:40:05: 2 GPU rounds, 1 submitted, next at 21:41:05" or
/// "pass 12 at 21:40:05: on battery, next at …" after one, followed by "; adapter SELECTOR set aside until 22:40:05"
/// for each adapter set aside. It holds no token, credential or display name.
[[nodiscard]] std::string service_status_line(const RunRecord& record, const PassTally& tally, const TimeZone& zone);

}  // namespace vindrel
