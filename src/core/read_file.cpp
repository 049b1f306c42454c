#include "core/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace vindrel {
namespace {

constexpr const char* not_regular_text = "not a regular file";
constexpr const char* link_refused_text = "a symbolic link, not followed";

bool no_file(int error_number)
{
    return error_number == ENOENT || error_number == ENOTDIR;
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileDescriptor::~FileDescriptor()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

Status check_regular_file(const FileDescriptor& file)
{
    struct stat status{};
    if (::fstat(file.get(), &status) != 0) {
        return fail(os_error_text(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        return fail(not_regular_text);
    }
    return {};
}

// The entry is looked at before it is opened, since opening some devices already acts on them (a tape rewinds, a
// modem hangs up); the open descriptor's own status decides, so nothing swapped in meanwhile is read. O_NONBLOCK
// keeps the open from waiting for a FIFO's writer.
Result<std::optional<FileDescriptor>> open_regular_file(const std::filesystem::path& path, FinalLink link)
{
    const bool follow = link == FinalLink::Follow;
    struct stat status{};
    if ((follow ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status)) != 0) {
        if (no_file(errno)) {
            return std::nullopt;
        }
        return fail(os_error_text(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        return fail(S_ISLNK(status.st_mode) ? link_refused_text : not_regular_text);
    }
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW)));
    if (file.get() < 0) {
        if (no_file(errno)) {
            return std::nullopt;
        }
        return fail(errno == ELOOP && !follow ? link_refused_text : os_error_text(errno));
    }
    if (Status regular = check_regular_file(file); !regular) {
        return std::unexpected(std::move(regular.error()));
    }
    return std::optional(std::move(file));
}

// Read to the end, not to the size the status gives: sysfs gives each attribute a page whatever it holds, /proc
// gives nothing, and a file may grow while it is read. Reading one byte past the limit tells a file too large.
Result<std::optional<std::string>> read_regular_file(
    const std::filesystem::path& path, std::size_t limit, FinalLink link)
{
    auto file = open_regular_file(path, link);
    if (!file) {
        return error_of(file);
    }
    if (!*file) {
        return std::nullopt;
    }
    std::string text;
    std::array<char, 4096> buffer{};
    for (;;) {
        const std::size_t wanted = std::min(buffer.size(), limit - text.size() + 1);
        const ssize_t n = ::read((*file)->get(), buffer.data(), wanted);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return fail(os_error_text(errno));
        }
        if (n == 0) {
            return text;
        }
        text.append(buffer.data(), static_cast<std::size_t>(n));
        if (text.size() > limit) {
            return fail("the file is larger than the limit of " + std::to_string(limit) + " bytes");
        }
    }
}

}  // namespace vindrel
