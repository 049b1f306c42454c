#include "core/replace_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "core/text.hpp"

namespace vindrel {
namespace {

// The file that `path` leads to: symbolic links are followed one by one (a link's relative target
// counts from the link's own directory); a path that is no link, or does not exist yet, is its own file.
Result<std::filesystem::path> follow_links(std::filesystem::path path)
{
    constexpr int max_links = 40;  // the kernel's own limit for one lookup
    for (int followed = 0; followed <= max_links; ++followed) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) {
            return path;
        }
        const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
        if (ec) {
            return fail(os_error_text(ec));
        }
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return fail(os_error_text(std::make_error_code(std::errc::too_many_symbolic_link_levels)));
}

}  // namespace

// The new file is created exclusively (mkostemp) under a name nobody can guess, so that nothing planted
// beside the target, in a directory others may write to, is ever opened; it is private from its creation
// and gets `mode` only once it is whole. A failed write never leaves a truncated file. Where links are followed,
// a file kept as a link (dotfiles in a repository) stays a link; where they are not, the entry at `path` is what
// the new file replaces, whatever it is, so a link someone else planted there never leads the write elsewhere.
// Links are followed here rather than by the kernel, so the kernel's rule against following another user's link
// in a sticky directory never applies: only a file the user keeps as a link of their own may be followed.
Status replace_file(const std::filesystem::path& path, std::string_view text, mode_t mode, FinalLink link)
{
    auto file = link == FinalLink::Follow ? follow_links(path) : Result<std::filesystem::path>(path);
    if (!file) {
        return error_of(file);
    }
    std::string name = file->native() + ".tmp-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        return fail(os_error_text(std::error_code(errno, std::generic_category())));
    }
    const std::filesystem::path temp = name;
    std::error_code ec;
    for (std::size_t written = 0; written < text.size() && !ec;) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno != EINTR) {
            ec = std::error_code(errno, std::generic_category());
        } else if (n > 0) {
            written += static_cast<std::size_t>(n);
        }
    }
    if (!ec && (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)) {
        ec = std::error_code(errno, std::generic_category());
    }
    if (::close(fd) != 0 && !ec) {
        ec = std::error_code(errno, std::generic_category());
    }
    if (!ec) {
        std::filesystem::rename(temp, *file, ec);
    }
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        return fail(os_error_text(ec));
    }
    return {};
}

}  // namespace vindrel
