#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace vindrel {

/// Where the kernel's sysfs is mounted on a host; tests pass a directory of their own in its place.
inline constexpr const char* host_sysfs_root = "/sys";

/// The most read of one sysfs attribute, in bytes: those read here hold a word or a number, and the kernel shows at
/// most a page of any attribute (4096 bytes on most hosts).
inline constexpr std::size_t max_sysfs_attribute_bytes = 4096;

/// The first line of the sysfs attribute `file`, without its line feed; empty when it is missing, anything but a
/// regular file, longer than `max_sysfs_attribute_bytes` or unreadable.
[[nodiscard]] std::string sysfs_attribute(const std::filesystem::path& file);

}  // namespace vindrel
