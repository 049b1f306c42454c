#pragma once

#include <cstdint>

namespace vindrel {

/// What a symbolic link found where a file is read or replaced stands for.
enum class FinalLink : std::uint8_t {
    /// The file it leads to is the one meant: a user's own link into a dotfiles repository, or a file of the
    /// kernel's, whose sysfs is made of links.
    Follow,
    /// The entry itself is the file: one of the program's own in a directory another user may write to, where a
    /// link is refused when read and replaced, never written through, when replaced.
    NoFollow,
};

}  // namespace vindrel
