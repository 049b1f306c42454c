/*
 * Keeps the running tally of one `run` as plain updates to a `RunRecord` that the caller owns. A
 * pass goes from `record_pass_began` through either a skip or its rounds and failures to
 * `record_pass_ended`. Times come in as arguments, so nothing here reads a clock, and nothing here
 * writes or publishes the record.
 */
#include "run/run_record.hpp"

#include <algorithm>

namespace vindrel {
namespace {

// Finds the entry by selector alone and refreshes its name, or appends a new one. An append may
// move the vector's storage, so the reference holds only until the next call.
AdapterRecord& adapter_named(RunRecord& record, std::string_view selector, std::string_view name)
{
    const auto found = std::ranges::find(record.adapters, selector, &AdapterRecord::selector);
    if (found != record.adapters.end()) {
        found->name = name;
        return *found;
    }
    return record.adapters.emplace_back(AdapterRecord{.selector = std::string(selector), .name = std::string(name)});
}

// The position of `value` in `all` picks its counter. A value that `all` lacks gives N, one past
// the last counter, so the array must list each value that is passed in.
template <typename Enum, std::size_t N>
std::size_t index_of(const std::array<Enum, N>& all, Enum value)
{
    return static_cast<std::size_t>(std::ranges::find(all, value) - all.begin());
}

}  // namespace

std::string_view round_mode_name(RoundMode mode)
{
    return mode == RoundMode::Gpu ? "gpu" : "cpu";
}

RunRecord new_run_record(pid_t pid, std::uint64_t interval_sec, WallTime now)
{
    return {.version = VINDREL_VERSION, .pid = pid, .started_at = now, .interval_sec = interval_sec};
}

void record_pass_began(RunRecord& record)
{
    record.next_pass_at.reset();
}

void record_skip(RunRecord& record, SkipReason reason, WallTime now)
{
    ++record.skipped[index_of(skip_reasons, reason)];
    // A skip for another reason clears the flag too.
    record.paused = reason == SkipReason::Paused;
    record.last_heartbeat_at = now;
}

void record_round(RunRecord& record, const RoundFacts& round, WallTime now)
{
    record.paused = false;
    AdapterRecord& adapter = adapter_named(record, round.selector, round.name);
    ++adapter.rounds;
    if (round.mode == RoundMode::Gpu) {
        ++adapter.gpu_rounds;
    }
    adapter.last_round = LastRound{
        .at = now,
        .mode = round.mode,
        .configs = round.configs,
        .elapsed_sec = round.elapsed_sec,
        .configs_per_sec = round.configs_per_sec,
        .best = round.best,
        .submission = round.submission,
    };
    ++record.submissions[index_of(submission_outcomes, round.submission.outcome)];
    record.last_heartbeat_at = now;
}

void record_gpu_failure(RunRecord& record, std::string_view selector, std::string_view name, GpuFailure why)
{
    AdapterRecord& adapter = adapter_named(record, selector, name);
    ++adapter.cpu_fallbacks;
    // Each failure is already in `cpu_fallbacks`; the cause only adds detail. With 5 fallbacks, 1
    // mismatch, 2 timeouts and 1 crash, 1 plain failure remains.
    switch (why) {
    case GpuFailure::RecordMismatch:
        ++adapter.record_mismatches;
        break;
    case GpuFailure::TimedOut:
        ++adapter.gpu_timeouts;
        break;
    case GpuFailure::Crashed:
        ++adapter.gpu_crashes;
        break;
    case GpuFailure::Failed:
        break;
    }
}

void record_set_aside(
    RunRecord& record, std::string_view selector, std::string_view name, std::optional<WallTime> until)
{
    adapter_named(record, selector, name).set_aside_until = until;
}

void record_pass_ended(RunRecord& record, WallTime now, std::optional<WallTime> next)
{
    ++record.passes;
    record.last_pass_at = now;
    record.last_heartbeat_at = now;
    // An empty `next` clears the time; `after_reload` then leaves it empty.
    record.next_pass_at = next;
}

}  // namespace vindrel
