#include "system/sysfs.hpp"

#include <algorithm>
#include <utility>

#include "core/read_file.hpp"

namespace vindrel {

// sysfs is made of links (class/power_supply/AC leads into devices/, and a device's hwmon directory is reached
// through bus/pci/devices/), and its files are the kernel's, not this program's: links are followed, and only the
// regular file at the end is read.
std::string sysfs_attribute(const std::filesystem::path& file)
{
    auto text = read_regular_file(file, max_sysfs_attribute_bytes, FinalLink::Follow);
    if (!text || !*text) {
        return {};
    }
    std::string line = std::move(**text);
    line.erase(std::min(line.find('\n'), line.size()));
    return line;
}

}  // namespace vindrel
