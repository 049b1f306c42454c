#include "run/pause.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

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
    std::error_code made;
    std::filesystem::create_directories(dir, made);
    if (made) {
        return fail("could not create the state directory " + display_path(dir), os_error_text(made));
    }
    const std::string text = until ? std::string(until_prefix) + rfc3339_text(utc_time(*until)) + "\n"
                                   : std::string(until_resume) + "\n";
    const std::filesystem::path mark = dir / pause_mark_name;
    if (Status written = replace_file(mark, text, 0644); !written) {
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
    const std::filesystem::path mark = dir / pause_mark_name;
    // O_NONBLOCK: a FIFO put in the mark's place must not hold up the pass; only a regular file is read.
    const int fd = ::open(mark.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
        return std::nullopt;
    }
    std::string text(longest_mark + 1, '\0');
    struct stat status{};
    ssize_t length = -1;
    if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        length = ::read(fd, text.data(), text.size());
    }
    if (fd >= 0) {
        ::close(fd);
    }
    text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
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
