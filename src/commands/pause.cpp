/*
 * Sets and clears the pause mark in a state directory, printing the outcome only after the write
 * or removal succeeded.
 */
#include "commands/pause.hpp"

#include <string>

#include "core/output.hpp"
#include "run/pause.hpp"

namespace vindrel {

Status run_pause(const std::filesystem::path& dir, std::optional<std::chrono::seconds> duration,
    std::chrono::sys_seconds now, const TimeZone& zone)
{
    // Without a duration there is no end time, and the message names the resume command instead.
    const std::optional<std::chrono::sys_seconds> until = duration ? std::optional(now + *duration) : std::nullopt;
    if (Status written = write_pause(dir, until); !written) {
        return written;
    }
    print_out("paused until " + (until ? rfc3339_text(zone(*until)) : std::string("vindrel resume")) + "\n");
    return {};
}

Status run_resume(const std::filesystem::path& dir)
{
    auto cleared = clear_pause(dir);
    if (!cleared) {
        return std::unexpected(std::move(cleared.error()));
    }
    // Finding no mark is also a success.
    print_out(*cleared ? "resumed\n" : "not paused\n");
    return {};
}

}  // namespace vindrel
