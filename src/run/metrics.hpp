#pragma once

#include <span>
#include <string>
#include <string_view>

#include "run/run_record.hpp"

namespace vindrel {

/// The Content-Type of `metrics_text`: the Prometheus text exposition format, version 0.0.4.
inline constexpr const char* metrics_content_type = "text/plain; version=0.0.4; charset=utf-8";

/// A metric family that `run` serves: its name, its Prometheus type and its help line.
struct MetricFamily {
    std::string_view name;
    std::string_view type;
    std::string_view help;
};

/// Every metric family `metrics_text` shows, in the order it shows them.
[[nodiscard]] std::span<const MetricFamily> metric_families();

/// The record in the Prometheus text format: each metric family with its HELP and TYPE lines, one sample per
/// label set; an adapter's round figures appear once it has finished a round.
[[nodiscard]] std::string metrics_text(const RunRecord& record);

}  // namespace vindrel
