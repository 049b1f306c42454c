#include "run/pause.hpp"

#include <string>
#include <system_error>

#include "config/state_dir.hpp"
#include "core/read_file.hpp"
#include "core/replace_file.hpp"
#include "core/text.hpp"
#include "core/wall_time.hpp"

namespace vindrel {
namespace {

using std::chrono::sys_seconds;

constexpr std::string_view until_resume = "until resume";
constexpr std::string_view until_prefix = "until ";
// A mark is one short line; anything longer is not one.
constexpr std::size_t longest_mark = 64;

}  // namespace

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
    if (text.starts_with(until_prefix) && text != until_resume) {
        if (const auto until = parse_rfc3339(std::string_view(text).substr(until_prefix.size()))) {
            return *until > now ? std::optional(Pause{until}) : std::nullopt;
        }
    }
    return Pause{};
}

}  // namespace vindrel
