#include "system/run_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <string>
#include <thread>

#include "core/text.hpp"

namespace vindrel {
namespace {

constexpr const char* lock_name = "run.lock";

// A lock over the whole file. Open-file-description locks belong to the open file, not the process, so
// two in one process conflict as two processes' do, and a forked child never inherits one by surprise.
flock whole_file(short type)
{
    flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return lock;
}

// The pid the holder wrote; 0 while it has not written it yet.
pid_t written_pid(int fd)
{
    std::array<char, 32> text{};
    const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
    pid_t pid = 0;
    if (n > 0) {
        std::from_chars(text.data(), text.data() + n, pid);
    }
    return pid;
}

std::string another_run(pid_t pid, const std::filesystem::path& dir)
{
    return "another `vindrel run` (pid " + std::to_string(pid) + ") is using " + display_path(dir);
}

}  // namespace

Result<RunLock> take_run_lock(const std::filesystem::path& dir, pid_t pid)
{
    const std::filesystem::path path = dir / lock_name;
    const auto failed = [&path](auto cause) { return fail("could not lock " + display_path(path), std::move(cause)); };
    // The directory may be another user's. O_NOFOLLOW: a link planted there never makes `run` write to a file
    // elsewhere; O_NONBLOCK: a FIFO planted there never holds it up.
    RunLock lock{
        FileDescriptor(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0600))};
    if (!lock.held()) {
        return failed(os_error_text(errno));
    }
    if (Status regular = check_regular_file(lock.file); !regular) {
        return failed(std::move(regular.error()));
    }
    // A hard link planted there is another name of a file elsewhere, which writing the pid would overwrite.
    struct stat status{};
    if (::fstat(lock.file.get(), &status) != 0) {
        return failed(os_error_text(errno));
    }
    if (status.st_nlink != 1) {
        return failed("the file has other names (hard links)");
    }
    const int fd = lock.file.get();
    flock wanted = whole_file(F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &wanted) != 0) {
        if (errno != EAGAIN && errno != EACCES) {
            return failed(os_error_text(errno));
        }
        // The holder writes its pid just after taking the lock; give it a moment to.
        pid_t holder = written_pid(fd);
        for (int tries = 0; holder == 0 && tries < 10; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            holder = written_pid(fd);
        }
        return fail(another_run(holder, dir));
    }
    const std::string text = std::to_string(pid) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        return failed(os_error_text(errno));
    }
    return lock;
}

Result<std::optional<pid_t>> run_lock_holder(const std::filesystem::path& dir)
{
    const std::filesystem::path path = dir / lock_name;
    const auto failed = [&path](auto cause) { return fail("could not read " + display_path(path), std::move(cause)); };
    // Read-only: asking never creates the file, and never takes or disturbs the lock.
    auto file = open_regular_file(path, FinalLink::NoFollow);
    if (!file) {
        return failed(std::move(file.error()));
    }
    if (!*file) {
        return std::optional<pid_t>();
    }
    flock probe = whole_file(F_WRLCK);
    if (::fcntl((*file)->get(), F_OFD_GETLK, &probe) != 0) {
        return failed(os_error_text(errno));
    }
    return probe.l_type == F_UNLCK ? std::optional<pid_t>() : std::optional<pid_t>(written_pid((*file)->get()));
}

}  // namespace vindrel
