/*
 * Checks the two machine-readable views of a run record: the JSON status document and the
 * Prometheus metrics text. Records are built through the same record_* calls in the order a run
 * would make them, then rendered by status_json or metrics_text and compared with literal
 * expectations. One sample record with a skipped pass, GPU rounds, a fallback and a set-aside
 * adapter serves most tests, so a change to it shifts the expected counts and times in several of
 * them. Other tests hold the metric families to their published list, to the documentation and to
 * promtool.
 */
#include <cstdint>
#include <filesystem>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "core/wall_time.hpp"
#include "run/metrics.hpp"
#include "run/run_record.hpp"
#include "run/status_json.hpp"
#include "support/process.hpp"

namespace vindrel {
namespace {

using namespace std::chrono_literals;

// In Unix time this is 1797498300, the number the metrics tests expect for a run whose first pass
// has not ended.
const WallTime start = std::chrono::sys_days(std::chrono::year(2026) / 12 / 17) + 9h + 5min;

// The quotes in the name make the JSON test cover escaping, and the rate agrees with the other
// figures: 16384 configs in 0.25 s is 65536 a second.
RoundFacts gpu_round()
{
    return {
        .selector = "pci:0000:03:00.0",
        .name = "Radeon \"RX\" 7600",
        .mode = RoundMode::Gpu,
        .configs = 16384,
        .elapsed_sec = 0.25,
        .configs_per_sec = 65536,
        .best = "best: id=7 fast=12 slow=37 pnl=3.5000% win_rate=60.00%",
        .submission = {.outcome = SubmissionOutcome::Accepted},
    };
}

// Two passes: the first skipped, the second a GPU round, a GPU round whose records differed, and the CPU round in
// its place; then the GPU is set aside.
RunRecord sample_record()
{
    RunRecord record = new_run_record(4242, 60, start);
    record_pass_began(record);
    // A skipped pass still counts as a pass: the document shows `passes` as 2 and one skip under
    // `cpu`.
    record_skip(record, SkipReason::Cpu, start + 1s);
    record_pass_ended(record, start + 1s, start + 61s);
    record_pass_began(record);
    record_round(record, gpu_round(), start + 62s);
    RoundFacts again = gpu_round();
    // Both GPU rounds count, under accepted and under rejected, but `last_round` keeps just this
    // later one, at 09:06:03 with status 503.
    again.submission = {.outcome = SubmissionOutcome::Rejected, .status = 503};
    record_round(record, again, start + 63s);
    // The selector matches the adapter of the rounds above, so the failure adds to that entry's
    // fallbacks and record mismatches and makes no new one.
    record_gpu_failure(record, "pci:0000:03:00.0", "Radeon \"RX\" 7600", GpuFailure::RecordMismatch);
    // The replacement round goes under its own selector, `cpu`, which gives the record its second
    // adapter; the GPU's round count stays at 2. The rate is 8192 / 1.5, rounded to three
    // decimals.
    record_round(record,
        {.selector = "cpu",
            .name = "CPU fallback",
            .mode = RoundMode::Cpu,
            .configs = 8192,
            .elapsed_sec = 1.5,
            .configs_per_sec = 5461.333,
            .best = "best: id=1 fast=2 slow=3 pnl=-0.4000% win_rate=0.00%",
            .submission = {.outcome = SubmissionOutcome::Error, .message = "submit request failed"}},
        start + 65s);
    record_set_aside(record, "pci:0000:03:00.0", "Radeon \"RX\" 7600", start + 3600s);
    // These times replace those of the first pass: 66 s after the start is 09:06:06, and the next
    // pass is due a minute later.
    record_pass_ended(record, start + 66s, start + 126s);
    return record;
}

TEST(StatusDocument, HoldsEveryKeyWithTimesInUtc)
{
    const Json document = status_json(sample_record());
    // The raw string is interrupted to splice in the version macro, so the expectation follows the
    // build. Equality covers the whole document, so a missing or extra key fails too: a rejected
    // submission has a status and no message, an error a message and no status.
    const Json expected = Json::parse(R"({
      "schema": 1, "version": ")" VINDREL_VERSION R"(", "pid": 4242,
      "started_at": "2026-12-17T09:05:00Z", "interval_sec": 60,
      "last_heartbeat_at": "2026-12-17T09:06:06Z", "last_pass_at": "2026-12-17T09:06:06Z",
      "next_pass_at": "2026-12-17T09:07:06Z", "passes": 2, "paused": false,
      "skipped": {"paused": 0, "hours": 0, "battery": 0, "cpu": 1, "temperature": 0},
      "submissions": {"accepted": 1, "rejected": 1, "error": 1, "skipped": 0},
      "adapters": [
        {"selector": "pci:0000:03:00.0", "name": "Radeon \"RX\" 7600", "rounds": 2, "gpu_rounds": 2,
         "cpu_fallbacks": 1, "record_mismatches": 1, "gpu_timeouts": 0, "gpu_crashes": 0,
         "set_aside_until": "2026-12-17T10:05:00Z",
         "last_round": {"at": "2026-12-17T09:06:03Z", "mode": "gpu", "configs": 16384, "elapsed_sec": 0.25,
           "configs_per_sec": 65536.0, "best": "best: id=7 fast=12 slow=37 pnl=3.5000% win_rate=60.00%",
           "submission": {"outcome": "rejected", "status": 503}}},
        {"selector": "cpu", "name": "CPU fallback", "rounds": 1, "gpu_rounds": 0, "cpu_fallbacks": 0,
         "record_mismatches": 0, "gpu_timeouts": 0, "gpu_crashes": 0, "set_aside_until": null,
         "last_round": {"at": "2026-12-17T09:06:05Z", "mode": "cpu", "configs": 8192, "elapsed_sec": 1.5,
           "configs_per_sec": 5461.333, "best": "best: id=1 fast=2 slow=3 pnl=-0.4000% win_rate=0.00%",
           "submission": {"outcome": "error", "message": "submit request failed"}}}
      ]})");
    EXPECT_EQ(document, expected) << document.dump(2);
}

TEST(StatusDocument, AFreshRunHasNullTimesAndZeroCountsAndAPassInProgressNoNextTime)
{
    RunRecord record = new_run_record(1, 0, start);
    // A snapshot taken before the record changes; the later checks render the record anew after
    // each step.
    const Json fresh = status_json(record);
    EXPECT_TRUE(
        fresh["last_heartbeat_at"].is_null() && fresh["last_pass_at"].is_null() && fresh["next_pass_at"].is_null());
    // With no adapters the key holds an empty array, not null.
    EXPECT_EQ(fresh["adapters"], Json::array());
    EXPECT_EQ(fresh["skipped"], Json({{"paused", 0}, {"hours", 0}, {"battery", 0}, {"cpu", 0}, {"temperature", 0}}));
    record_pass_ended(record, start + 5s, start + 10s);
    // Beginning a pass clears the next time that the ended pass had set, but keeps the last pass
    // time, 09:05:05.
    record_pass_began(record);
    EXPECT_TRUE(status_json(record)["next_pass_at"].is_null());
    EXPECT_EQ(status_json(record)["last_pass_at"], "2026-12-17T09:05:05Z");
    // Back in use: the time goes.
    record_set_aside(record, "1", "gpu", start + 1h);
    record_set_aside(record, "1", "gpu", std::nullopt);
    EXPECT_TRUE(status_json(record)["adapters"][0]["set_aside_until"].is_null());
    // This adapter entered the record by being set aside and has run no round, so its last round
    // is null, not an object of zeros.
    EXPECT_TRUE(status_json(record)["adapters"][0]["last_round"].is_null());
}

TEST(MetricsText, ShowsEachFamilyOnceWithItsSamples)
{
    const std::string text = metrics_text(sample_record());
    // Each sample ends with its newline, so the value must match to its last digit: a count of 2
    // is not satisfied by 20. The pass timestamp is the start plus 66 s, and the CPU round's is
    // the start plus 65 s.
    for (const char* line : {
             "vindrel_build_info{version=\"" VINDREL_VERSION "\"} 1\n",
             "# TYPE vindrel_passes_total counter\nvindrel_passes_total 2\n",
             "vindrel_passes_skipped_total{reason=\"cpu\"} 1\n",
             "# TYPE vindrel_paused gauge\nvindrel_paused 0\n",
             "# TYPE vindrel_last_pass_timestamp_seconds gauge\nvindrel_last_pass_timestamp_seconds 1797498366\n",
             "# TYPE vindrel_pass_interval_seconds gauge\nvindrel_pass_interval_seconds 60\n",
             "vindrel_rounds_total{adapter=\"pci:0000:03:00.0\",mode=\"gpu\"} 2\n",
             "vindrel_rounds_total{adapter=\"cpu\",mode=\"cpu\"} 1\n",
             "vindrel_gpu_fallbacks_total{adapter=\"pci:0000:03:00.0\"} 1\n",
             "vindrel_gpu_record_mismatches_total{adapter=\"pci:0000:03:00.0\"} 1\n",
             "vindrel_round_configs_per_second{adapter=\"cpu\"} 5461.333\n",
             "vindrel_round_elapsed_seconds{adapter=\"cpu\"} 1.5\n",
             "vindrel_last_round_timestamp_seconds{adapter=\"cpu\"} 1797498365\n",
             "vindrel_adapter_set_aside{adapter=\"pci:0000:03:00.0\"} 1\n",
             "vindrel_submissions_total{outcome=\"accepted\"} 1\n",
             "vindrel_submissions_total{outcome=\"skipped\"} 0\n",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "in\n" << text;
    }
    EXPECT_EQ(text.find("Radeon"), std::string::npos) << "adapters are named by selector only";
    // The pass's CPU round has no GPU: no GPU rounds, fallbacks or setting aside.
    for (const char* metric :
        {"vindrel_rounds_total{adapter=\"cpu\",mode=\"gpu\"}", "vindrel_gpu_fallbacks_total{adapter=\"cpu\"}",
            "vindrel_rounds_total{adapter=\"pci:0000:03:00.0\",mode=\"cpu\"}",
            "vindrel_gpu_record_mismatches_total{adapter=\"cpu\"}", "vindrel_adapter_set_aside{adapter=\"cpu\"}"}) {
        EXPECT_EQ(text.find(metric), std::string::npos) << metric;
    }
}

// Each kind of GPU failure is a fallback; a timeout and a crash are also counted by themselves.
TEST(MetricsText, CountsTimeoutsAndCrashesOfEachAdapterAmongItsFallbacks)
{
    // No expectation here depends on the start time, so the clock's epoch will do.
    RunRecord record = new_run_record(7, 60, WallTime{});
    // Four failures give 4 fallbacks, of which 2 are timeouts and 1 is a crash; the plain failure
    // shows up in the total alone.
    for (const GpuFailure why : {GpuFailure::TimedOut, GpuFailure::TimedOut, GpuFailure::Crashed, GpuFailure::Failed}) {
        record_gpu_failure(record, "2", "llvmpipe", why);
    }
    // The same name under another selector must be counted apart. Its timeout and crash samples
    // are still shown, at zero.
    record_gpu_failure(record, "1", "llvmpipe", GpuFailure::RecordMismatch);
    const std::string text = metrics_text(record);
    for (const char* line : {
             "vindrel_gpu_fallbacks_total{adapter=\"2\"} 4\n",
             "vindrel_gpu_round_timeouts_total{adapter=\"2\"} 2\n",
             "vindrel_gpu_round_crashes_total{adapter=\"2\"} 1\n",
             "vindrel_gpu_round_timeouts_total{adapter=\"1\"} 0\n",
             "vindrel_gpu_round_crashes_total{adapter=\"1\"} 0\n",
             "vindrel_gpu_record_mismatches_total{adapter=\"1\"} 1\n",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "in\n" << text;
    }
}

// The list of families is what the monitoring kit's tests check its queries against, so it must be what a scrape shows.
TEST(MetricsText, ShowsEveryListedFamilyOnceWithItsHelpAndTypeAndNoOther)
{
    // Built in the list's order with HELP directly before TYPE. Comparing the vectors whole then
    // catches a family that is absent, repeated, unlisted or out of order.
    std::vector<std::string> expected;
    for (const MetricFamily& metric : metric_families()) {
        expected.push_back("# HELP " + std::string(metric.name) + " " + std::string(metric.help));
        expected.push_back("# TYPE " + std::string(metric.name) + " " + std::string(metric.type));
    }
    std::vector<std::string> shown;
    std::istringstream text(metrics_text(sample_record()));
    for (std::string line; std::getline(text, line);) {
        // Samples do not start with a hash, so only the HELP and TYPE lines are kept.
        if (line.starts_with("# ")) {
            shown.push_back(line);
        }
    }
    EXPECT_EQ(shown, expected);
}

// The metrics are documented where the other metrics are, in the README and on the manual page.
TEST(MetricsText, TheReadmeAndTheManualPageNameEveryFamily)
{
    for (const char* file : {"README.md", "packaging/vindrel.1.in"}) {
        const std::string text = testing::read_file(std::filesystem::path(VINDREL_SOURCE_DIR) / file);
        // read_file gives an empty text for a file it cannot read; stopping here reports that once
        // instead of once for each family.
        ASSERT_FALSE(text.empty()) << file;
        for (const MetricFamily& metric : metric_families()) {
            EXPECT_NE(text.find(metric.name), std::string::npos) << file << " does not name " << metric.name;
        }
    }
}

// Before the first pass ends the run's start stands in for it, so that a run stuck in its first pass looks stalled;
// the wait is the loop's, never under five seconds.
TEST(MetricsText, ShowsTheLatestPassOrTheStartAndTheWaitBetweenPasses)
{
    // The interval expected is the larger of the configured one and 5: 0 and 3 both give 5, while
    // 6 stays 6.
    const struct {
        const char* name;
        RunRecord record;
        std::uint64_t last_pass;
        std::uint64_t interval;
    } cases[] = {
        {"a fresh run", new_run_record(1, 60, start), 1797498300, 60},
        {"after two passes", sample_record(), 1797498366, 60},
        {"no interval", new_run_record(1, 0, start), 1797498300, 5},
        {"under five seconds", new_run_record(1, 3, start), 1797498300, 5},
        {"six seconds", new_run_record(1, 6, start), 1797498300, 6},
    };
    for (const auto& [name, record, last_pass, interval] : cases) {
        const std::string text = metrics_text(record);
        // The newline in front ties the match to the start of a line, so the HELP and TYPE lines,
        // which also hold the name, cannot satisfy it.
        for (const std::string& line : {"\nvindrel_last_pass_timestamp_seconds " + std::to_string(last_pass) + "\n",
                 "\nvindrel_pass_interval_seconds " + std::to_string(interval) + "\n"}) {
            EXPECT_NE(text.find(line), std::string::npos) << name << ": no" << line << "in\n" << text;
        }
    }
}

// promtool, Prometheus' own checker, parses the text as a scrape and lints it (names, units, HELP and TYPE);
// scripts/build/install-deps.sh installs it for the tests.
TEST(MetricsText, PassesPromtoolCheckMetrics)
{
    RunRecord odd = new_run_record(1, 60, start);
    RoundFacts round = gpu_round();
    // An infinite rate with zero elapsed time checks that the number is written in a form the
    // Prometheus text format accepts.
    round.configs_per_sec = std::numeric_limits<double>::infinity();
    round.elapsed_sec = 0;
    record_round(odd, round, start);
    const std::pair<const char*, RunRecord> records[] = {
        {"a fresh run", new_run_record(1, 60, start)},
        {"the sample", sample_record()},
        {"an infinite rate", odd},
    };
    for (const auto& [name, record] : records) {
        SCOPED_TRACE(name);
        // The metrics go in on standard input. If the wait below runs out, the assertion leaves
        // the test and the destructor kills the child.
        testing::RunningProcess promtool(
            {.program = "/usr/bin/promtool", .args = {"check", "metrics"}, .stdin_text = metrics_text(record)});
        const auto result = promtool.wait(std::chrono::seconds(60));
        ASSERT_TRUE(result) << "promtool did not finish within 60 s";
        EXPECT_EQ(result->status, 0) << result->out << result->err << metrics_text(record);
        // Lint remarks are printed, so both streams must be empty as well as the status zero.
        EXPECT_EQ(result->out + result->err, "") << metrics_text(record);
    }
}

}  // namespace
}  // namespace vindrel
