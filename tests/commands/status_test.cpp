#include "commands/status.hpp"

#include <gtest/gtest.h>

#include "run/run_record.hpp"
#include "run/status_json.hpp"
#include "support/process.hpp"

namespace vindrel {
namespace {

using namespace std::chrono_literals;

const WallTime start = std::chrono::sys_days(std::chrono::year(2026) / 12 / 17) + 9h;

TEST(RunHealth, AliveOnlyWhileARunHoldsTheLockAndBeatsInTime)
{
    // interval 60 s: a heartbeat may be up to 2 × 60 + 180 = 300 s old, a start without one 60 + 180 = 240 s.
    RunRecord fresh = new_run_record(7, 60, start);
    RunRecord beating = fresh;
    record_pass_ended(beating, start + 10s, start + 70s);
    const std::filesystem::path dir = "/state";
    struct Case {
        const char* name;
        std::optional<pid_t> holder;
        std::optional<RunRecord> record;
        std::chrono::seconds after_start;
        std::optional<std::string> why;
    };
    const Case cases[] = {
        {"no run, no status", std::nullopt, std::nullopt, 0s, "no `vindrel run` is using /state"},
        {"no run, old status", std::nullopt, beating, 20s, "no `vindrel run` is using /state"},
        {"a run without a status yet", 7, std::nullopt, 0s,
            "never ran: the `vindrel run` using /state has written no status there"},
        {"just started", 7, fresh, 0s, std::nullopt},
        {"starting, not yet late", 7, fresh, 239s, std::nullopt},
        {"started, never finished a pass", 7, fresh, 240s,
            "never ran: no round or pass has finished since the start at 2026-12-17T09:00:00Z, 240 s ago (the limit is "
            "240 s)"},
        {"a fresh heartbeat", 7, beating, 309s, std::nullopt},
        {"a stale heartbeat", 7, beating, 310s,
            "stale since 2026-12-17T09:00:10Z: no round or pass has finished for 300 s (the limit is 300 s)"},
        {"the clock went back", 7, beating, 0s, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StatusFound found{
            .holder = c.holder, .document = c.record ? std::optional(status_json(*c.record)) : std::nullopt};
        const Status health = run_health(found, dir, start + c.after_start);
        if (c.why) {
            ASSERT_FALSE(health);
            EXPECT_EQ(health.error().chain, std::vector<std::string>{*c.why});
        } else {
            EXPECT_TRUE(health) << health.error().message();
        }
    }
    // An interval too large to double does not wrap around into a short limit.
    RunRecord huge = new_run_record(7, std::numeric_limits<std::uint64_t>::max(), start);
    record_pass_ended(huge, start, std::nullopt);
    EXPECT_TRUE(run_health({.holder = 7, .document = status_json(huge)}, dir, start + 1'000'000h));
}

TEST(StatusOutput, SummarisesTheRunAndItsAdaptersAndJsonAddsRunning)
{
    RunRecord record = new_run_record(7, 60, start);
    record_round(record,
        {.selector = "1",
            .name = "llvmpipe",
            .mode = RoundMode::Gpu,
            .configs = 16384,
            .elapsed_sec = 0.5,
            .configs_per_sec = 32768,
            .best = "best: id=3",
            .submission = {.outcome = SubmissionOutcome::Accepted}},
        start + 3s);
    record_set_aside(record, "1", "llvmpipe", start + 1h);
    record_pass_ended(record, start + 4s, start + 64s);
    const StatusFound found{.holder = 7, .document = status_json(record)};
    EXPECT_EQ(status_summary(found),
        "running: yes, pid 7\n"
        "started: 2026-12-17T09:00:00Z, a pass every 60 s\n"
        "last pass: 2026-12-17T09:00:04Z (1 passes, the next at 2026-12-17T09:01:04Z)\n"
        "skipped: battery 0, cpu 0, hours 0, paused 0, temperature 0\n"
        "submissions: accepted 1, error 0, rejected 0, skipped 0\n"
        "adapter 1 (llvmpipe): 1 rounds, 1 on the GPU, 0 fallbacks (0 record mismatches), set aside until "
        "2026-12-17T10:00:00Z; last 2026-12-17T09:00:03Z on the gpu: 16384 configs, 32768.000 cfg/s, submission "
        "accepted\n");
    EXPECT_EQ(status_summary({}), "running: no\nno status written\n");

    Json shown = Json::parse(status_document_text(found));
    EXPECT_EQ(shown["running"], true);
    shown.erase("running");
    EXPECT_EQ(shown, status_json(record));
    EXPECT_EQ(status_document_text({}), "{\n  \"running\": false\n}\n");
}

TEST(ReadStatus, RefusesAFileThatIsNoStatusDocument)
{
    const testing::TempDir temp;
    for (const char* text : {"", "{", "[]", "{\"started_at\": 5}", "{\"schema\": 1}"}) {
        SCOPED_TRACE(text);
        testing::write_file(temp.path() / "status.json", text);
        const auto found = read_status(temp.path());
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().chain,
            (std::vector<std::string>{
                "could not read " + (temp.path() / "status.json").string(), "not a status document"}));
    }
    testing::write_file(temp.path() / "status.json", status_file_text(new_run_record(7, 60, start)));
    const auto found = read_status(temp.path());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->holder, std::nullopt);
    ASSERT_TRUE(found->document);
    EXPECT_EQ((*found->document)["pid"], 7);
}

}  // namespace
}  // namespace vindrel
