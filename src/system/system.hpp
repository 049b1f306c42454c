#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vindrel {

/// The host a round ran on.
struct CpuSnapshot {
    std::string model_name;
    std::string platform;
    std::uint64_t cores = 0;
    std::uint64_t memory_gb = 0;
};

/// The operating system and architecture of the build target, e.g. "linux x86_64".
[[nodiscard]] std::string build_platform();

/// The brand text of each logical CPU listed in /proc/cpuinfo text, in order (empty when a CPU has none).
[[nodiscard]] std::vector<std::string> parse_cpu_brands(std::string_view cpuinfo);

/// Total RAM in bytes from /proc/meminfo text (its MemTotal line), 0 when absent.
[[nodiscard]] std::uint64_t parse_total_ram(std::string_view meminfo);

/// Builds the snapshot from a CPU list and total RAM: first brand or "Unknown CPU", RAM in GB rounded half
/// away from zero, at least 1.
[[nodiscard]] CpuSnapshot make_snapshot(const std::vector<std::string>& cpu_brands, std::uint64_t total_ram_bytes);

/// Describes this host from /proc; never fails, missing facts give the fallback values.
[[nodiscard]] CpuSnapshot capture_cpu_snapshot();

/// Cumulative busy and total time of one logical CPU, in clock ticks.
struct CpuTimes {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
};

/// The per-CPU times of /proc/stat text ("cpuN" lines, in file order; the aggregate line is skipped).
[[nodiscard]] std::vector<CpuTimes> parse_cpu_times(std::string_view proc_stat);

/// Mean busy percentage of the CPUs between two readings, summed as 32-bit floats in CPU order; 0 for no CPUs.
[[nodiscard]] float mean_cpu_usage(const std::vector<CpuTimes>& before, const std::vector<CpuTimes>& after);

/// Measures the host's mean CPU usage over a 350 ms blocking pause of the calling thread.
[[nodiscard]] float measure_cpu_usage();

/// Measures the host's CPU usage in percent: `measure_cpu_usage`, or a test's figure.
using UsageProbe = std::function<float()>;

}  // namespace vindrel
