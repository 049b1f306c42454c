#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "core/error.hpp"
#include "core/read_file.hpp"

namespace vindrel {

/// The lock one `run` holds on DIR/run.lock for its life, released when its file closes.
struct RunLock {
    FileDescriptor file;  ///< the open lock file the lock is taken through; none for no lock

    /// Whether this holds a lock.
    [[nodiscard]] bool held() const { return file.get() >= 0; }
};

/// Takes the open-file-description lock on `dir`/run.lock (made with mode 0600 when missing) and writes `pid`
/// into the file; fails with "another `vindrel run` (pid N) is using DIR" while another holds it, or with
/// "could not lock DIR/run.lock" over the cause, which is also anything there but a regular file without other names.
[[nodiscard]] Result<RunLock> take_run_lock(const std::filesystem::path& dir, pid_t pid);

/// The pid of the `run` holding the lock on `dir`/run.lock, found without taking it; nothing when no one holds it
/// or the file does not exist. A holder whose pid is not written yet gives 0. Fails with "could not read
/// DIR/run.lock" over the cause, which is also anything there but a regular file.
[[nodiscard]] Result<std::optional<pid_t>> run_lock_holder(const std::filesystem::path& dir);

}  // namespace vindrel
