/*
 * Pins the wording of the one-line summary that service_status_line makes from a run record, a
 * tally of the pass and a function that turns a moment into local time. A table of cases shares a
 * few hand-made records, so neighbouring rows mostly differ in the tally alone. Each result is
 * compared whole, which fixes plurals, separators and the order of the parts.
 */
#include "run/service_status.hpp"

#include <gtest/gtest.h>

namespace vindrel {
namespace {

using namespace std::chrono_literals;

const WallTime nine = std::chrono::sys_days(std::chrono::year(2026) / 12 / 17) + 9h;

// A zone an hour east of UTC, so that every time shown is seen to be local.
LocalTime an_hour_east(std::chrono::sys_seconds moment)
{
    // Moving the moment before the UTC conversion makes the clock fields local: 09:00:05 UTC comes
    // out as 10:00:05. The offset is then set to agree with them.
    LocalTime local = utc_time(moment + 1h);
    local.utc_offset_sec = 3600;
    return local;
}

TEST(ServiceStatusLine, SaysWhatTheLatestPassDidAndWhenTheNextBegins)
{
    RunRecord waiting;
    waiting.passes = 12;
    waiting.last_pass_at = nine + 5s;
    waiting.next_pass_at = nine + 65s;
    RunRecord ended = waiting;
    ended.next_pass_at.reset();
    RunRecord running = waiting;
    // The pass in progress is not yet in `passes`, so a record holding 12 is shown as pass 13 once
    // the tally has a start time.
    running.next_pass_at.reset();
    RunRecord fresh;
    RunRecord set_aside = waiting;
    // Card One has no set-aside time and must stay out of the line; Card Two's is 10:00:05 UTC,
    // shown as 11:00:05.
    set_aside.adapters = {AdapterRecord{.selector = "0", .name = "Card One"},
        AdapterRecord{.selector = "pci:0000:65:00.0", .name = "Card Two", .set_aside_until = nine + 3605s}};
    // The tally of each case, its text kept as a plain pointer: g++ 12 misreads a table of records with strings.
    struct Case {
        const char* name;
        // Refers to the records above, which must outlive the table.
        const RunRecord& record;
        std::optional<WallTime> running_since;
        std::uint64_t gpu_rounds;
        std::uint64_t cpu_rounds;
        std::uint64_t submitted;
        const char* skipped;
        const char* line;
    } const cases[] = {
        {"before the first pass", fresh, {}, 0, 0, 0, "", "starting"},
        {"rounds ran", waiting, {}, 2, 0, 1, "", "pass 12 at 10:00:05: 2 GPU rounds, 1 submitted, next at 10:01:05"},
        {"one of each", waiting, {}, 1, 1, 0, "",
            "pass 12 at 10:00:05: 1 GPU round, 1 CPU round, 0 submitted, next at 10:01:05"},
        {"skipped", waiting, {}, 0, 0, 0, "outside compute hours (next window at 22:00)",
            "pass 12 at 10:00:05: outside compute hours (next window at 22:00), next at 10:01:05"},
        {"nothing ran", waiting, {}, 0, 0, 0, "", "pass 12 at 10:00:05: no round, next at 10:01:05"},
        {"no next pass", ended, {}, 0, 0, 0, "on battery", "pass 12 at 10:00:05: on battery"},
        {"running", running, nine + 70s, 0, 0, 0, "", "pass 13 running since 10:01:10"},
        {"running with a round done", running, nine + 70s, 0, 1, 0, "",
            "pass 13 running since 10:01:10: 1 CPU round, 0 submitted so far"},
        {"an adapter set aside", set_aside, {}, 1, 1, 0, "",
            "pass 12 at 10:00:05: 1 GPU round, 1 CPU round, 0 submitted, next at 10:01:05; adapter pci:0000:65:00.0 "
            "set aside until 11:00:05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PassTally tally{.running_since = c.running_since,
            .gpu_rounds = c.gpu_rounds,
            .cpu_rounds = c.cpu_rounds,
            .submitted = c.submitted,
            .skipped = c.skipped};
        EXPECT_EQ(service_status_line(c.record, tally, an_hour_east), c.line);
    }
}

TEST(ServiceStatusLine, NamesAnAdapterOnlyByItsSelector)
{
    RunRecord record;
    // The whole-line comparison below also proves that the name is left out.
    record.adapters = {AdapterRecord{.selector = "1", .name = "Secret Lab Card", .set_aside_until = nine}};
    const std::string line = service_status_line(record, {}, utc_time);
    EXPECT_EQ(line, "starting; adapter 1 set aside until 09:00:00");
}

}  // namespace
}  // namespace vindrel
