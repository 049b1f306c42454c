/*
 * Carries one benchmark round from its workload to its submission record. run_round sizes the work
 * with requested_configs, hands the series and the engine to run_engines, then reports and, when
 * both switches allow it, submits. A GPU error travels inside the outcome beside the result, so a
 * round that fell back to the CPU still returns normally. The caller's FallbackNotice outlives the
 * round and keeps a repeated reason from being warned about again.
 */
#include "pass/round.hpp"

#include <array>
#include <utility>

#include "api/submit.hpp"
#include "core/output.hpp"
#include "gpu/run_bench.hpp"
#include "gpu/synthetic_series.hpp"
#include "pass/report.hpp"
#include "system/system.hpp"

namespace vindrel {

std::string_view submission_outcome_name(SubmissionOutcome outcome)
{
    switch (outcome) {
    case SubmissionOutcome::Accepted:
        return "accepted";
    case SubmissionOutcome::Rejected:
        return "rejected";
    case SubmissionOutcome::Error:
        return "error";
    case SubmissionOutcome::Skipped:
        return "skipped";
    }
    // Reached only by a value outside the enumeration, since each enumerator returns above.
    return "skipped";
}

std::uint32_t workload_configs(std::string_view workload)
{
    static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 4> table{{
        {"light", 4096},
        {"medium", 16384},
        {"heavy", 65536},
        {"insane", 200000},
    }};
    for (const auto& [name, configs] : table) {
        if (name == workload) {
            return configs;
        }
    }
    return 16384;
}

std::uint32_t requested_configs(const AppConfig& config, const RoundOptions& options)
{
    // A count given as an option wins even when it is 0, and no workload name is looked at then.
    if (options.configs) {
        return *options.configs;
    }
    return workload_configs(options.workload.value_or(config.compute.workload));
}

std::optional<std::string> fallback_warning(FallbackNotice& notice, const Error& gpu_error)
{
    std::string reason = render_one_line(gpu_error);
    // Only the last reason is kept, so reasons A, A, B, A in four rounds warn in the first, third
    // and fourth.
    if (notice.shown == reason) {
        return std::nullopt;
    }
    notice.shown = reason;
    return "warning: GPU unavailable, this round runs on the CPU: " + reason + "\n";
}

std::string spent_fallback_warning(std::string_view label, const Error& gpu_error)
{
    return "warning: GPU unavailable on " + std::string(label)
        + ", and this pass has run its CPU round already, so it has no round: " + render_one_line(gpu_error) + "\n";
}

asio::awaitable<Result<RoundOutcome>> run_round(const AppConfig& config, RoundOptions options,
    const Result<GpuEngine>& gpu, RoundAdapter adapter, Workers workers, FallbackNotice& notice)
{
    const std::uint32_t requested = requested_configs(config, options);
    const std::vector<float> rows = generate_flat_ohlcv();
    const CpuSnapshot snapshot = capture_cpu_snapshot();

    auto bench = run_engines(gpu, rows, requested, adapter.target, adapter.fallback);
    auto engines = co_await std::move(bench);
    if (!engines) {
        co_return error_of(engines);
    }
    RoundOutcome outcome{
        .gpu_error = std::move(engines->gpu_error), .result = std::move(engines->result), .submission = {}};
    // An error without a result means no CPU run took the GPU's place. Returning here keeps the
    // dereference of the result below valid and leaves the submission as Skipped. This warning
    // bypasses the notice, so it is printed each time.
    if (outcome.gpu_error && !outcome.result) {
        print_diagnostic(Severity::Warning, spent_fallback_warning(adapter.label, *outcome.gpu_error));
        co_return outcome;
    }
    if (outcome.gpu_error) {
        if (const auto warning = fallback_warning(notice, *outcome.gpu_error)) {
            print_diagnostic(Severity::Warning, *warning);
        }
    }
    // This reference points into the outcome, which must therefore stay in place until the
    // submission has finished with it.
    const BenchResult& result = *outcome.result;
    print_report(result, snapshot);

    if (!config.api.submit || options.submission == Submission::Suppressed) {
        print_out(submit_skipped_line());
        co_return outcome;
    }
    auto submission = submit_benchmark(config, result, snapshot, workers);
    const auto reply = co_await std::move(submission);
    // A missing reply passes its error on, so one expression below picks the line to print for
    // either kind of failure.
    const Result<Json> answer = reply ? accepted_answer(*reply) : std::unexpected(reply.error());
    print_out(answer ? submit_answer_line(*answer) : submit_error_line(answer.error()));
    // A failed submission does not fail the round: it is recorded here and the outcome is still
    // returned.
    if (!reply) {
        outcome.submission = {.outcome = SubmissionOutcome::Error, .status = 0, .message = reply.error().message()};
    } else if (!accepted(*reply)) {
        outcome.submission = {.outcome = SubmissionOutcome::Rejected, .status = reply->status, .message = {}};
    } else {
        outcome.submission = {.outcome = SubmissionOutcome::Accepted, .status = reply->status, .message = {}};
    }
    co_return outcome;
}

}  // namespace vindrel
