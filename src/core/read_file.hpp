#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "core/error.hpp"
#include "core/final_link.hpp"

namespace vindrel {

/// An open file descriptor, closed when this goes.
class FileDescriptor {
public:
    /// Holds nothing.
    FileDescriptor() = default;
    /// Owns `fd`, which may be negative for nothing.
    explicit FileDescriptor(int fd)
        : fd_(fd)
    {
    }
    FileDescriptor(FileDescriptor&& other) noexcept
        : fd_(std::exchange(other.fd_, -1))
    {
    }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    /// The descriptor, negative for none.
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_ = -1;
};

/// Fails with "not a regular file" unless `file` is open on one.
[[nodiscard]] Status check_regular_file(const FileDescriptor& file);

/// The regular file at `path` opened for reading, without waiting on anything and without becoming the controlling
/// terminal; nothing when there is no file (no such entry, or a part of the path is no directory). Fails with "not a
/// regular file" for anything else (a FIFO, a device, a directory), with "a symbolic link, not followed" for a link
/// at `path` where `link` is NoFollow, or with the system's error.
[[nodiscard]] Result<std::optional<FileDescriptor>> open_regular_file(
    const std::filesystem::path& path, FinalLink link);

/// The whole text of the regular file at `path`, opened as `open_regular_file` opens it and read to its end,
/// whatever size its status gives; nothing when there is no file. Fails as `open_regular_file` does, with "the file
/// is larger than the limit of N bytes" once it holds more than `limit` bytes, or with the system's error.
[[nodiscard]] Result<std::optional<std::string>> read_regular_file(
    const std::filesystem::path& path, std::size_t limit, FinalLink link);

}  // namespace vindrel
