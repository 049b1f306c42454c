/*
 * Turns a snapshot of the `run` loop's record into the text a Prometheus scrape reads. Fixed
 * descriptions give each metric family its name, type and help, and small helpers format numbers,
 * escape labels and pick the adapters a family covers. `metrics_text` appends the families one
 * after another to a single string, reading the record and changing nothing in it. The functions
 * keep no state between calls and take no lock, so the record must not change while its text is
 * being built.
 */
#include "run/metrics.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "run/run_loop.hpp"

namespace vindrel {
namespace {

// The families hold string views of literals, which live as long as the program, so the copies in
// `families` below stay valid. A new family needs both an entry in that list and a `family` call
// at the same place in `metrics_text`, as nothing here ties the two together.
constexpr MetricFamily build_info_family{
    "vindrel_build_info", "gauge", "The running vindrel's version, in its label; always 1."};
constexpr MetricFamily passes_family{
    "vindrel_passes_total", "counter", "Passes of run finished, skipped ones included."};
constexpr MetricFamily paused_family{
    "vindrel_paused", "gauge", "1 while vindrel pause holds the passes of run, else 0."};
constexpr MetricFamily skipped_family{
    "vindrel_passes_skipped_total", "counter", "Passes that ran no round, by reason."};
constexpr MetricFamily last_pass_family{"vindrel_last_pass_timestamp_seconds", "gauge",
    "When the latest pass of run finished, skipped ones included, in Unix time; when run started, before its first."};
constexpr MetricFamily interval_family{
    "vindrel_pass_interval_seconds", "gauge", "The wait between passes of run: the configured interval, at least 5 s."};
constexpr MetricFamily rounds_family{"vindrel_rounds_total", "counter",
    "Rounds finished, by adapter selector (cpu for the pass's CPU round) and by where they ran."};
constexpr MetricFamily fallbacks_family{"vindrel_gpu_fallbacks_total", "counter",
    "GPU rounds that failed, by adapter; the pass's CPU round runs in place of the first."};
constexpr MetricFamily mismatches_family{"vindrel_gpu_record_mismatches_total", "counter",
    "GPU rounds whose records differed from the CPU engine's, by adapter."};
constexpr MetricFamily timeouts_family{"vindrel_gpu_round_timeouts_total", "counter",
    "GPU rounds whose process was stopped at gpu.round_timeout_sec or at a stop, by adapter."};
constexpr MetricFamily crashes_family{"vindrel_gpu_round_crashes_total", "counter",
    "GPU rounds whose process ended by a signal or with an unexpected status, by adapter."};
constexpr MetricFamily configs_per_second_family{
    "vindrel_round_configs_per_second", "gauge", "Configurations per second of the adapter's latest round."};
constexpr MetricFamily elapsed_family{
    "vindrel_round_elapsed_seconds", "gauge", "Duration of the adapter's latest round's back-test."};
constexpr MetricFamily last_round_family{
    "vindrel_last_round_timestamp_seconds", "gauge", "When the adapter's latest round finished, in Unix time."};
constexpr MetricFamily set_aside_family{
    "vindrel_adapter_set_aside", "gauge", "1 while the adapter is set aside after misbehaving, else 0."};
constexpr MetricFamily submissions_family{"vindrel_submissions_total", "counter", "Submissions of rounds, by outcome."};

// What a scrape shows, in its order; the monitoring kit's tests check the names its rules and dashboard use
// against this list.
constexpr std::array families{build_info_family, passes_family, paused_family, skipped_family, last_pass_family,
    interval_family, rounds_family, fallbacks_family, mismatches_family, timeouts_family, crashes_family,
    configs_per_second_family, elapsed_family, last_round_family, set_aside_family, submissions_family};

using Labels = std::vector<std::pair<std::string_view, std::string>>;

// One line of a family, its value already formatted as text. Label names are views, so they must
// outlive the sample, as the literals used here do; label values are owned and still unescaped.
struct Sample {
    Labels labels;
    std::string value;
};

// A label value with the three escapes the format knows: backslash, double quote and line feed.
std::string label_value(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        // Both characters keep themselves after an added backslash, so a"b becomes a\"b. A line
        // feed cannot be kept, as it would end the sample's line early, and becomes a backslash
        // and the letter n.
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

// A gauge's value: the shortest form, or the format's own names for the values that are not finite.
std::string number(double value)
{
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-Inf" : "+Inf";
    }
    return shortest(value);
}

// Counters and flags print as whole numbers. A plain int or a signed count would be ambiguous
// between this overload and the one for double, hence the explicit std::uint64_t at the calls.
std::string number(std::uint64_t value)
{
    return std::to_string(value);
}

std::string number(WallTime at)
{
    // The cast picks the integer overload; it expects a time at or after the epoch, since a
    // negative count would wrap to a huge number.
    return number(static_cast<std::uint64_t>(at.time_since_epoch().count()));
}

// One metric family: its HELP and TYPE lines, then a line per sample.
void family(std::string& out, const MetricFamily& metric, const std::vector<Sample>& samples)
{
    // The help text goes out unescaped, so it must hold no backslash or line feed. Both header
    // lines are written even when there are no samples.
    out.append("# HELP ").append(metric.name).append(" ").append(metric.help).append("\n");
    out.append("# TYPE ").append(metric.name).append(" ").append(metric.type).append("\n");
    for (const Sample& sample : samples) {
        out += metric.name;
        if (!sample.labels.empty()) {
            out += '{';
            for (const auto& [label, value] : sample.labels) {
                // Only the first label directly follows the opening brace, as each label written
                // ends in a quote. Two labels thus give {a="1",b="2"}, with no comma at either
                // end.
                if (out.back() != '{') {
                    out += ',';
                }
                out.append(label).append("=\"").append(label_value(value)).append("\"");
            }
            out += '}';
        }
        out += " " + sample.value + "\n";
    }
}

// Whether the adapter is a GPU's, rather than the pass's CPU round, which has no GPU to fall back from or set aside.
bool is_gpu(const AdapterRecord& adapter)
{
    return adapter.selector != cpu_round_selector;
}

// A sample per adapter, from what `value` makes of it; adapters it gives nothing for are left out.
template <typename Value>
std::vector<Sample> per_adapter(const RunRecord& record, Value value)
{
    std::vector<Sample> samples;
    for (const AdapterRecord& adapter : record.adapters) {
        // Nothing means no line at all, which a scrape tells apart from a sample of 0.
        if (const std::optional<std::string> text = value(adapter)) {
            samples.push_back({{{"adapter", adapter.selector}}, *text});
        }
    }
    return samples;
}

// `per_adapter` over the GPU adapters alone.
template <typename Value>
std::vector<Sample> per_gpu(const RunRecord& record, Value value)
{
    // Capturing `value` by reference is enough, because `per_adapter` has finished calling the
    // lambda when it returns.
    return per_adapter(
        record, [&value](const AdapterRecord& adapter) { return is_gpu(adapter) ? value(adapter) : std::nullopt; });
}

}  // namespace

std::span<const MetricFamily> metric_families()
{
    return families;
}

std::string metrics_text(const RunRecord& record)
{
    std::string out;
    family(out, build_info_family, {{{{"version", record.version}}, "1"}});
    // The empty braces are an empty label set, so 12 passes give the bare line:
    // vindrel_passes_total 12.
    family(out, passes_family, {{{}, number(record.passes)}});
    family(out, paused_family, {{{}, number(std::uint64_t{record.paused ? 1U : 0U})}});

    std::vector<Sample> skipped;
    // `record.skipped` is indexed in step with `skip_reasons`, so both must keep the same order.
    // Reasons not met yet are shown too, with their count of 0.
    for (std::size_t i = 0; i < skip_reasons.size(); ++i) {
        skipped.push_back({{{"reason", std::string(skip_reason_name(skip_reasons[i]))}}, number(record.skipped[i])});
    }
    family(out, skipped_family, skipped);
    family(out, last_pass_family, {{{}, number(record.last_pass_at.value_or(record.started_at))}});
    // Shows the wait the loop really uses, not the raw setting: a configured 2 is shown as 5.
    family(
        out, interval_family, {{{}, number(static_cast<std::uint64_t>(pass_interval(record.interval_sec).count()))}});

    std::vector<Sample> rounds;
    // An adapter's rounds run on its GPU; a round that falls back is the pass's CPU round, counted under `cpu`.
    for (const AdapterRecord& adapter : record.adapters) {
        const RoundMode mode = is_gpu(adapter) ? RoundMode::Gpu : RoundMode::Cpu;
        rounds.push_back(
            {{{"adapter", adapter.selector}, {"mode", std::string(round_mode_name(mode))}}, number(adapter.rounds)});
    }
    family(out, rounds_family, rounds);

    // GPU adapters appear here and in the next three families even at 0, while the CPU round has
    // no sample.
    family(out, fallbacks_family,
        per_gpu(record, [](const AdapterRecord& a) { return std::optional(number(a.cpu_fallbacks)); }));
    family(out, mismatches_family,
        per_gpu(record, [](const AdapterRecord& a) { return std::optional(number(a.record_mismatches)); }));
    family(out, timeouts_family,
        per_gpu(record, [](const AdapterRecord& a) { return std::optional(number(a.gpu_timeouts)); }));
    family(out, crashes_family,
        per_gpu(record, [](const AdapterRecord& a) { return std::optional(number(a.gpu_crashes)); }));

    // Wraps a field reader into what `per_adapter` expects, giving nothing until the adapter has a
    // latest round. The type the reader returns selects the `number` overload, so a time and a
    // rate can share this wrapper.
    const auto last = [](auto field) {
        return [field](const AdapterRecord& a) {
            return a.last_round ? std::optional(number(field(*a.last_round))) : std::nullopt;
        };
    };
    family(out, configs_per_second_family,
        per_adapter(record, last([](const LastRound& r) { return r.configs_per_sec; })));
    family(out, elapsed_family, per_adapter(record, last([](const LastRound& r) { return r.elapsed_sec; })));
    family(out, last_round_family, per_adapter(record, last([](const LastRound& r) { return r.at; })));
    // The flag follows whether an end time is stored and does not compare it with the clock, so it
    // drops to 0 only once that time is cleared from the record.
    family(out, set_aside_family, per_gpu(record, [](const AdapterRecord& a) {
        return std::optional(number(std::uint64_t{a.set_aside_until ? 1U : 0U}));
    }));

    std::vector<Sample> submissions;
    // As with the skip reasons, the position in `submission_outcomes` is the index of the count in
    // `record.submissions`.
    for (std::size_t i = 0; i < submission_outcomes.size(); ++i) {
        submissions.push_back({{{"outcome", std::string(submission_outcome_name(submission_outcomes[i]))}},
            number(record.submissions[i])});
    }
    family(out, submissions_family, submissions);
    return out;
}

}  // namespace vindrel
