/*
 * Describes the host's processor and memory and measures how busy its CPUs are, from text under
 * /proc. The parsers and calculations take text or values as arguments; only
 * `capture_cpu_snapshot` and `measure_cpu_usage` read the files, through a helper that turns a
 * failed read into empty text. Empty text flows on as empty lists or zero, which the last steps
 * turn into fallback values.
 */
#include "system/system.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <sstream>
#include <thread>

#include "core/read_file.hpp"

namespace vindrel {
namespace {

// /proc/cpuinfo runs to a few megabytes on a host with thousands of CPUs, /proc/stat to less; more is no file of
// the kernel's.
constexpr std::size_t max_proc_file_bytes = std::size_t{16} << 20;

// The kernel's text, empty when it cannot be read.
std::string read_proc_file(const char* path)
{
    auto text = read_regular_file(path, max_proc_file_bytes, FinalLink::Follow);
    return text && *text ? std::move(**text) : std::string();
}

std::string_view trim_blanks(std::string_view s)
{
    const auto begin = s.find_first_not_of(" \t");
    if (begin == std::string_view::npos) {
        return {};
    }
    return s.substr(begin, s.find_last_not_of(" \t") - begin + 1);
}

// Splits "key<tabs>: value" into its trimmed key and value; false when the line has no colon.
bool split_field(std::string_view line, std::string_view& key, std::string_view& value)
{
    // Only the first colon splits, so a value may contain more of them.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    key = trim_blanks(line.substr(0, colon));
    value = trim_blanks(line.substr(colon + 1));
    return true;
}

template <typename Fn>
void for_each_line(std::string_view text, Fn fn)
{
    while (!text.empty()) {
        const auto end = text.find('\n');
        fn(text.substr(0, end));
        // A final line feed leaves nothing to loop over, so it adds no empty last line; blank
        // lines in between are still passed on.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
}

std::uint64_t gigabytes(std::uint64_t bytes)
{
    // Scaling by 2^-30 counts in units of 1024 * 1024 * 1024 bytes: 16252928 KiB is 15.5 and
    // rounds to 16.
    const double gb = std::round(static_cast<double>(bytes) * 0x1p-30);
    if (!(gb >= 0.0)) {
        return 0;
    }
    if (gb >= 0x1p64) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(gb);
}

}  // namespace

std::string build_platform()
{
#if defined(__linux__)
    const std::string os = "linux";
#elif defined(__APPLE__)
    const std::string os = "macos";
#elif defined(_WIN32)
    const std::string os = "windows";
#else
    const std::string os = "unknown";
#endif
#if defined(__x86_64__)
    const std::string arch = "x86_64";
#elif defined(__aarch64__)
    const std::string arch = "aarch64";
#elif defined(__riscv) && __riscv_xlen == 64
    const std::string arch = "riscv64";
#else
    const std::string arch = "unknown";
#endif
    return os + " " + arch;
}

std::vector<std::string> parse_cpu_brands(std::string_view cpuinfo)
{
    std::vector<std::string> brands;
    for_each_line(cpuinfo, [&](std::string_view line) {
        std::string_view key;
        std::string_view value;
        if (!split_field(line, key, value)) {
            return;
        }
        // Each "processor" line opens an entry, so the list's length counts logical CPUs even
        // where no model name follows. A model name before the first such line is ignored, and the
        // first non-empty one within an entry wins.
        if (key == "processor") {
            brands.emplace_back();
        } else if (key == "model name" && !brands.empty() && brands.back().empty()) {
            brands.back() = value;
        }
    });
    return brands;
}

std::uint64_t parse_total_ram(std::string_view meminfo)
{
    std::uint64_t bytes = 0;
    for_each_line(meminfo, [&](std::string_view line) {
        std::string_view key;
        std::string_view value;
        if (split_field(line, key, value) && key == "MemTotal") {
            std::uint64_t kib = 0;
            // Reading stops at the first character that is no digit, which drops the unit: "16384
            // kB" gives 16384, then 16777216 bytes.
            for (const char c : value) {
                if (c < '0' || c > '9') {
                    break;
                }
                kib = kib * 10 + static_cast<std::uint64_t>(c - '0');
            }
            bytes = kib * 1024;
        }
    });
    return bytes;
}

CpuSnapshot make_snapshot(const std::vector<std::string>& cpu_brands, std::uint64_t total_ram_bytes)
{
    const std::uint64_t gb = gigabytes(total_ram_bytes);
    return {
        .model_name = cpu_brands.empty() ? "Unknown CPU" : cpu_brands.front(),
        .platform = build_platform(),
        .cores = cpu_brands.size(),
        .memory_gb = gb == 0 ? 1 : gb,
    };
}

CpuSnapshot capture_cpu_snapshot()
{
    return make_snapshot(parse_cpu_brands(read_proc_file("/proc/cpuinfo")), parse_total_ram(read_proc_file("/proc/meminfo")));
}

std::vector<CpuTimes> parse_cpu_times(std::string_view proc_stat)
{
    std::vector<CpuTimes> cpus;
    for_each_line(proc_stat, [&](std::string_view line) {
        // Index 3 tells "cpu0" from the aggregate line, where a space follows "cpu"; the length
        // test must come before it.
        if (!line.starts_with("cpu") || line.size() < 4 || line[3] < '0' || line[3] > '9') {
            return;
        }
        // user nice system idle iowait irq softirq steal; guest time is already inside user and nice.
        std::istringstream fields{std::string(line.substr(line.find(' ')))};
        // The zeros matter: once a short line runs out, extraction leaves the remaining slots
        // untouched, so absent columns count as 0.
        std::uint64_t ticks[8] = {};
        for (auto& t : ticks) {
            fields >> t;
        }
        // Waiting for I/O counts as idle. With 100 0 50 800 50 0 0 0, idle is 850, busy 150 and
        // the total 1000.
        const std::uint64_t idle = ticks[3] + ticks[4];
        const std::uint64_t busy = ticks[0] + ticks[1] + ticks[2] + ticks[5] + ticks[6] + ticks[7];
        cpus.push_back({busy, busy + idle});
    });
    return cpus;
}

float mean_cpu_usage(const std::vector<CpuTimes>& before, const std::vector<CpuTimes>& after)
{
    const std::size_t n = std::min(before.size(), after.size());
    if (n == 0) {
        return 0.0F;
    }
    float sum = 0.0F;
    for (std::size_t i = 0; i < n; ++i) {
        // Taking the smaller reading keeps the unsigned subtraction from wrapping when a counter
        // went back: 500 then 480 gives 0. Total up 35 and busy up 7 is 20 percent.
        const auto total = static_cast<double>(after[i].total - std::min(before[i].total, after[i].total));
        const auto busy = static_cast<double>(after[i].busy - std::min(before[i].busy, after[i].busy));
        // A CPU with no ticks between the readings adds 0 but still counts in the divisor.
        sum += total > 0.0 ? static_cast<float>(busy / total * 100.0) : 0.0F;
    }
    return sum / static_cast<float>(n);
}

float measure_cpu_usage()
{
    const auto before = parse_cpu_times(read_proc_file("/proc/stat"));
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    return mean_cpu_usage(before, parse_cpu_times(read_proc_file("/proc/stat")));
}

}  // namespace vindrel
