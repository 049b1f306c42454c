#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <utility>

#include "core/error.hpp"

namespace vindrel {

/// The lock one `run` holds on DIR/run.lock for its life, released when this closes its file.
struct RunLock {
    /// Holds nothing.
    RunLock() = default;
    /// Owns `fd`, the open lock file, and the lock taken through it.
    explicit RunLock(int fd)
        : fd_(fd)
    {
    }
    RunLock(RunLock&& other) noexcept
        : fd_(std::exchange(other.fd_, -1))
    {
    }
    RunLock& operator=(RunLock&& other) noexcept;
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;
    ~RunLock();

    /// Whether this holds a lock.
    [[nodiscard]] bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

/// Takes the open-file-description lock on `dir`/run.lock (made with mode 0600 when missing) and writes `pid`
/// into the file; fails with "another `vindrel run` (pid N) is using DIR" while another holds it, or with
/// "could not lock DIR/run.lock" over the cause.
[[nodiscard]] Result<RunLock> take_run_lock(const std::filesystem::path& dir, pid_t pid);

/// The pid of the `run` holding the lock on `dir`/run.lock, found without taking it; nothing when no one holds it
/// or the file does not exist. A holder whose pid is not written yet gives 0.
[[nodiscard]] Result<std::optional<pid_t>> run_lock_holder(const std::filesystem::path& dir);

}  // namespace vindrel
