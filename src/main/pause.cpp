/*
 * Keeps a pause as a one-line file in a directory: writing it pauses, deleting it resumes, and
 * reading it tells whether a pause holds at a given moment. The line carries either an end time in
 * UTC or the words for an open end. A mark whose end has passed stays on disk and merely stops
 * counting. Doubt falls on the side of pausing, so an unreadable or garbled mark counts as an
 * open-ended pause.
 */
#include "main/pause.hpp"

#include <charconv>
#include <string>
#include <system_error>

#include "config/config.hpp"
#include "config/state_dir.hpp"
#include "core/output.hpp"
#include "core/read_file.hpp"
#include "core/replace_file.hpp"
#include "system/local_time.hpp"

namespace vindrel {
namespace {

using std::chrono::sys_seconds;

constexpr std::string_view until_resume = "until resume";
constexpr std::string_view until_prefix = "until ";
// A mark is one short line; anything longer is not one.
constexpr std::size_t longest_mark = 64;

}  // namespace

// Adds up groups of count and unit: 1h30m gives 3600 + 30 * 60 = 5400 seconds. Groups may come in
// any order and may repeat, so 1m1m is 120 seconds; empty text, a zero count, a sign, a space or a
// missing unit is refused.
Result<std::chrono::seconds> parse_duration(std::string_view text)
{
    const auto refuse = [&] {
        return fail("invalid duration \"" + std::string(text)
            + "\": expected groups of a positive whole number and s, m, h or d, such as 90s, 1h30m or 2d, at most "
            + std::to_string(longest_pause.count()) + " days");
    };
    std::chrono::seconds total{0};
    std::string_view rest = text;
    if (rest.empty()) {
        return refuse();
    }
    while (!rest.empty()) {
        std::uint64_t count = 0;
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), count);
        // A count too large for 64 bits is far beyond the longest pause anyway.
        if (end == rest.data() || error != std::errc() || count == 0 || end == rest.data() + rest.size()) {
            return refuse();
        }
        std::uint64_t unit = 0;
        switch (*end) {
        case 's':
            unit = 1;
            break;
        case 'm':
            unit = 60;
            break;
        case 'h':
            unit = 3600;
            break;
        case 'd':
            unit = 86400;
            break;
        default:
            return refuse();
        }
        const auto longest = static_cast<std::uint64_t>(std::chrono::seconds(longest_pause).count());
        // The division comes first so that count * unit cannot wrap around 64 bits; only a product
        // already within the limit is added to the total.
        if (count > longest / unit || static_cast<std::uint64_t>(total.count()) + count * unit > longest) {
            return refuse();
        }
        total += std::chrono::seconds(static_cast<std::int64_t>(count * unit));
        // Drops the digits and the unit letter: from 1h30m, 1 + 1 characters go and 30m is left.
        rest.remove_prefix(static_cast<std::size_t>(end - rest.data()) + 1);
    }
    return total;
}

Status write_pause(const std::filesystem::path& dir, std::optional<sys_seconds> until)
{
    if (Status created = create_state_dir(dir); !created) {
        return created;
    }
    const std::string text = until ? std::string(until_prefix) + rfc3339_text(utc_time(*until)) + "\n"
                                   : std::string(until_resume) + "\n";
    const std::filesystem::path mark = dir / pause_mark_name;
    // The directory may be another user's (the system service's, where root pauses it): a link planted at the
    // mark's name is replaced, never written through.
    if (Status written = replace_file(mark, text, 0644, FinalLink::NoFollow); !written) {
        return fail("could not write the pause mark " + display_path(mark), std::move(written.error()));
    }
    return {};
}

Result<bool> clear_pause(const std::filesystem::path& dir)
{
    const std::filesystem::path mark = dir / pause_mark_name;
    std::error_code ec;
    const bool removed = std::filesystem::remove(mark, ec);
    // A mark or directory that does not exist means there was nothing to resume, which is a false
    // result and not an error.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
        return fail("could not remove the pause mark " + display_path(mark), os_error_text(ec));
    }
    return removed;
}

std::optional<Pause> read_pause(const std::filesystem::path& dir, sys_seconds now)
{
    auto read = read_regular_file(dir / pause_mark_name, longest_mark, FinalLink::NoFollow);
    if (read && !*read) {
        return std::nullopt;
    }
    // Anything there that is no readable mark (a FIFO, a link, a long file) still pauses, and is never waited on.
    std::string text = read ? std::move(**read) : std::string();
    if (text.ends_with('\n')) {
        text.pop_back();
    }
    // The open-ended text also begins with the prefix, so it is told apart before the rest is read
    // as a time.
    if (text.starts_with(until_prefix) && text != until_resume) {
        if (const auto until = parse_rfc3339(std::string_view(text).substr(until_prefix.size()))) {
            // The end itself is no longer paused: a mark until 12:00:00 holds at 11:59:59 and not
            // at 12:00:00.
            return *until > now ? std::optional(Pause{until}) : std::nullopt;
        }
    }
    return Pause{};
}

Status run_pause(const std::filesystem::path& dir, std::optional<std::chrono::seconds> duration,
    std::chrono::sys_seconds now, const TimeZone& zone)
{
    const std::optional<std::chrono::sys_seconds> until = duration ? std::optional(now + *duration) : std::nullopt;
    if (Status written = write_pause(dir, until); !written) {
        return written;
    }
    // The zone shapes just this line; the mark itself was written in UTC.
    print_out("paused until " + (until ? rfc3339_text(zone(*until)) : std::string("vindrel resume")) + "\n");
    return {};
}

Status run_resume(const std::filesystem::path& dir)
{
    auto cleared = clear_pause(dir);
    if (!cleared) {
        return std::unexpected(std::move(cleared.error()));
    }
    print_out(*cleared ? "resumed\n" : "not paused\n");
    return {};
}

}  // namespace vindrel
