#include "gpu/temperature.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>
#include <vector>

#include "system/sysfs.hpp"

namespace vindrel {
namespace {

// The number after `prefix` in a name such as "hwmon3" or "temp2_input", so that 10 comes after 9.
std::optional<unsigned> number_in(const std::string& name, std::string_view prefix, std::string_view suffix)
{
    if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() <= prefix.size() + suffix.size()) {
        return std::nullopt;
    }
    unsigned value = 0;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size() - suffix.size();
    const auto [end, error] = std::from_chars(first, last, value);
    return error == std::errc() && end == last ? std::optional(value) : std::nullopt;
}

// The entries of `dir` named `prefix`, a number and `suffix`, in the order of their numbers.
std::vector<std::filesystem::path> numbered(
    const std::filesystem::path& dir, std::string_view prefix, std::string_view suffix)
{
    std::vector<std::pair<unsigned, std::filesystem::path>> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (const auto n = number_in(it->path().filename().string(), prefix, suffix)) {
            found.emplace_back(*n, it->path());
        }
    }
    std::ranges::sort(found);
    std::vector<std::filesystem::path> paths;
    for (auto& [n, path] : found) {
        paths.push_back(std::move(path));
    }
    return paths;
}

// A reading in millidegrees as whole degrees, halves rounded up; nothing for one no sensor can truly show, which
// also keeps the rounding from overflowing and the result within an int.
std::optional<int> whole_degrees(const std::filesystem::path& input)
{
    const std::string text = sysfs_attribute(input);
    long long milli = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), milli);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    constexpr long long per_degree = 1000;
    constexpr long long absolute_zero_milli = -273150;
    if (milli < absolute_zero_milli || milli > hottest_reading_c * per_degree) {
        return std::nullopt;
    }
    const long long shifted = milli + per_degree / 2;
    return static_cast<int>(shifted / per_degree - (shifted % per_degree < 0 ? 1 : 0));
}

}  // namespace

std::optional<int> hwmon_temperature(const std::filesystem::path& sysfs_root, const PciAddress& address)
{
    const std::filesystem::path device = sysfs_root / "bus" / "pci" / "devices" / pci_text(address) / "hwmon";
    std::optional<std::filesystem::path> first;
    for (const std::filesystem::path& hwmon : numbered(device, "hwmon", "")) {
        for (const std::filesystem::path& input : numbered(hwmon, "temp", "_input")) {
            std::string label = input.filename().string();
            label.replace(label.size() - std::string_view("input").size(), std::string::npos, "label");
            if (sysfs_attribute(hwmon / label) == "edge") {
                return whole_degrees(input);
            }
            if (!first) {
                first = input;
            }
        }
    }
    return first ? whole_degrees(*first) : std::nullopt;
}

TemperatureSources host_temperature_sources()
{
    const Result<NvmlApi>& nvml = nvml_api();
    return {.sysfs_root = host_sysfs_root, .nvml = nvml ? &*nvml : nullptr};
}

std::optional<int> adapter_temperature(const ListedAdapter& adapter, const TemperatureSources& sources)
{
    if (!adapter.pci) {
        return std::nullopt;
    }
    if (adapter.target.details.vendor_id == nvidia_vendor_id && sources.nvml != nullptr) {
        // NVML's reading is unsigned, so one that wrapped comes back negative; like a sensor file's, a reading no
        // adapter can truly show is no reading.
        if (const auto celsius = nvml_temperature(*sources.nvml, *adapter.pci);
            celsius && *celsius >= 0 && *celsius <= hottest_reading_c) {
            return celsius;
        }
    }
    return hwmon_temperature(sources.sysfs_root, *adapter.pci);
}

}  // namespace vindrel
