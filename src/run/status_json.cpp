#include "run/status_json.hpp"

namespace vindrel {
namespace {

Json time_or_null(const std::optional<WallTime>& time)
{
    return time ? Json(rfc3339(*time)) : Json(nullptr);
}

Json submission_json(const SubmissionRecord& submission)
{
    Json out{{"outcome", std::string(submission_outcome_name(submission.outcome))}};
    if (submission.outcome == SubmissionOutcome::Rejected) {
        out["status"] = submission.status;
    }
    if (submission.outcome == SubmissionOutcome::Error) {
        out["message"] = submission.message;
    }
    return out;
}

Json last_round_json(const std::optional<LastRound>& round)
{
    if (!round) {
        return nullptr;
    }
    return {
        {"at", rfc3339(round->at)},
        {"mode", std::string(round_mode_name(round->mode))},
        {"configs", round->configs},
        {"elapsed_sec", round->elapsed_sec},
        {"configs_per_sec", round->configs_per_sec},
        {"best", round->best},
        {"submission", submission_json(round->submission)},
    };
}

}  // namespace

Json status_json(const RunRecord& record)
{
    Json skipped = Json::object();
    for (std::size_t i = 0; i < skip_reasons.size(); ++i) {
        skipped[std::string(skip_reason_name(skip_reasons[i]))] = record.skipped[i];
    }
    Json submissions = Json::object();
    for (std::size_t i = 0; i < submission_outcomes.size(); ++i) {
        submissions[std::string(submission_outcome_name(submission_outcomes[i]))] = record.submissions[i];
    }
    Json adapters = Json::array();
    for (const AdapterRecord& adapter : record.adapters) {
        adapters.push_back({
            {"selector", adapter.selector},
            {"name", adapter.name},
            {"rounds", adapter.rounds},
            {"gpu_rounds", adapter.gpu_rounds},
            {"cpu_fallbacks", adapter.cpu_fallbacks},
            {"record_mismatches", adapter.record_mismatches},
            {"set_aside_until", time_or_null(adapter.set_aside_until)},
            {"last_round", last_round_json(adapter.last_round)},
        });
    }
    return {
        {"schema", status_schema},
        {"version", record.version},
        {"pid", record.pid},
        {"started_at", rfc3339(record.started_at)},
        {"interval_sec", record.interval_sec},
        {"last_heartbeat_at", time_or_null(record.last_heartbeat_at)},
        {"last_pass_at", time_or_null(record.last_pass_at)},
        {"next_pass_at", time_or_null(record.next_pass_at)},
        {"passes", record.passes},
        {"paused", record.paused},
        {"skipped", skipped},
        {"submissions", submissions},
        {"adapters", adapters},
    };
}

std::string status_file_text(const RunRecord& record)
{
    return write_indented(status_json(record)) + "\n";
}

}  // namespace vindrel
