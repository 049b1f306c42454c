/*
 * Pins down the health verdict, the text and JSON forms of the status, and which files are
 * accepted as a status document. Run records are built in memory with the recording calls and
 * turned into JSON, which goes either straight into a StatusFound or through a `status.json` in a
 * temporary directory that `read_status` reads back. Times are offsets from one fixed `start`, so
 * expected texts can be written out in full. Damaged documents come from `document_with`, which
 * swaps one part of a valid document for raw JSON text.
 */
#include "commands/status.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <gtest/gtest.h>

#include "run/run_record.hpp"
#include "run/status_json.hpp"
#include "support/process.hpp"

namespace vindrel {
namespace {

using namespace std::chrono_literals;

// Equals 2026-12-17T09:00:00Z. The expected strings below spell out this time plus an offset, so a
// change here must be carried into them.
const WallTime start = std::chrono::sys_days(std::chrono::year(2026) / 12 / 17) + 9h;

// A run that has done one GPU round on adapter 1, 3 s after it started, whose submission ended as `submission`.
RunRecord after_one_gpu_round(SubmissionRecord submission)
{
    RunRecord record = new_run_record(7, 60, start);
    // The figures agree with each other: 16384 configs in 0.5 s make 32768 a second, which the
    // summary prints as `32768.000 cfg/s`.
    record_round(record,
        {.selector = "1",
            .name = "llvmpipe",
            .mode = RoundMode::Gpu,
            .configs = 16384,
            .elapsed_sec = 0.5,
            .configs_per_sec = 32768,
            .best = "best: id=3",
            .submission = std::move(submission)},
        start + 3s);
    return record;
}

TEST(RunHealth, AliveOnlyWhileARunHoldsTheLockAndBeatsInTime)
{
    // interval 60 s: a heartbeat may be up to 2 × 60 + 180 = 300 s old, a start without one 60 + 180 = 240 s.
    RunRecord fresh = new_run_record(7, 60, start);
    // The pass ends 10 s after the start, so the age of this heartbeat is `after_start` less 10 s.
    RunRecord beating = fresh;
    record_pass_ended(beating, start + 10s, start + 70s);
    const std::filesystem::path dir = "/state";
    // An empty `holder` means that no run holds the lock, an empty `record` that no document
    // exists, and an empty `why` that the run must count as healthy.
    struct Case {
        const char* name;
        std::optional<pid_t> holder;
        std::optional<RunRecord> record;
        std::chrono::seconds after_start;
        std::optional<std::string> why;
    };
    // Each limit is tried on both sides, and reaching it already counts as late. Without a
    // heartbeat 239 s passes and 240 s fails; with one, 309 s gives an age of 299 s and passes,
    // while 310 s gives 300 s and fails. In the last row the present lies 10 s before the
    // heartbeat, and that negative age must not read as a huge one.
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
        // The verdict depends on the time passed in, not on the system clock, which is what makes
        // limits exact to the second testable.
        const Status health = run_health(found, dir, start + c.after_start);
        if (c.why) {
            ASSERT_FALSE(health);
            // Comparing the whole chain also proves that the reason stands alone, with no further
            // cause under it.
            EXPECT_EQ(health.error().chain, std::vector<std::string>{*c.why});
        } else {
            EXPECT_TRUE(health) << health.error().message();
        }
    }
    // An interval too large to double does not wrap around into a short limit.
    RunRecord huge = new_run_record(7, std::numeric_limits<std::uint64_t>::max(), start);
    record_pass_ended(huge, start, std::nullopt);
    // In 64-bit arithmetic 2 × (2^64 - 1) + 180 would wrap to 178 s, and a heartbeat 1,000,000
    // hours old would then be called stale.
    EXPECT_TRUE(run_health({.holder = 7, .document = status_json(huge)}, dir, start + 1'000'000h));
}

TEST(StatusOutput, SummarisesTheRunAndItsAdaptersAndJsonAddsRunning)
{
    RunRecord record = after_one_gpu_round({.outcome = SubmissionOutcome::Accepted});
    // The adapter is set aside until 10:00:00Z, and this must show beside the result of its last
    // round, not replace it.
    record_set_aside(record, "1", "llvmpipe", start + 1h);
    record_pass_ended(record, start + 4s, start + 64s);
    const StatusFound found{.holder = 7, .document = status_json(record)};
    EXPECT_EQ(status_summary(found),
        "running: yes, pid 7\n"
        "started: 2026-12-17T09:00:00Z, a pass every 60 s\n"
        "last pass: 2026-12-17T09:00:04Z (1 pass, the next at 2026-12-17T09:01:04Z)\n"
        "skipped: battery 0, cpu 0, hours 0, paused 0, temperature 0\n"
        "submissions: accepted 1, error 0, rejected 0, skipped 0\n"
        "adapter 1 (llvmpipe): 1 round, 1 on the GPU, 0 fallbacks (0 record mismatches), set aside until "
        "2026-12-17T10:00:00Z; last 2026-12-17T09:00:03Z on the gpu: 16384 configs, 32768.000 cfg/s, submission "
        "accepted\n");
    // A StatusFound with neither holder nor document is what remains when nothing ever ran, and it
    // must still give readable text.
    EXPECT_EQ(status_summary({}), "running: no\nno status written\n");

    Json shown = Json::parse(status_document_text(found));
    EXPECT_EQ(shown["running"], true);
    // With the added flag taken out, the rest must equal the stored document, so the output
    // neither drops nor renames a key.
    shown.erase("running");
    EXPECT_EQ(shown, status_json(record));
    EXPECT_EQ(status_document_text({}), "{\n  \"running\": false\n}\n");
}

TEST(ReadStatus, RefusesAFileThatIsNoStatusDocument)
{
    const testing::TempDir temp;
    // The inputs go from no JSON at all, through JSON cut short and a list at the top, to objects
    // lacking the expected parts. All must end in the same two messages, so a caller sees no
    // parser details.
    for (const char* text : {"", "{", "[]", "{\"started_at\": 5}", "{\"schema\": 1}"}) {
        SCOPED_TRACE(text);
        testing::write_file(temp.path() / "status.json", text);
        const auto found = read_status(temp.path());
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().chain,
            (std::vector<std::string>{
                "could not read " + (temp.path() / "status.json").string(), "not a status document"}));
    }
    // The same path now gets a valid document, which shows that the refusals above came from the
    // content and not from the place.
    testing::write_file(temp.path() / "status.json", status_file_text(new_run_record(7, 60, start)));
    const auto found = read_status(temp.path());
    ASSERT_TRUE(found);
    // Nothing holds the lock in this directory. The pid 7 inside the document must not be taken
    // for a live run.
    EXPECT_EQ(found->holder, std::nullopt);
    ASSERT_TRUE(found->document);
    EXPECT_EQ((*found->document)["pid"], 7);
}

// A document as `run` writes it after one GPU round on adapter 1, with `value` (JSON text) put at `pointer`.
std::string document_with(const std::string& pointer, const std::string& value)
{
    RunRecord record = after_one_gpu_round({.outcome = SubmissionOutcome::Rejected, .status = 503});
    Json document = status_json(record);
    // The pointer may name a part that exists or a new key such as `/note`. The string `@` only
    // marks the place and must occur nowhere else in the document, because the first match is the
    // one replaced.
    document[Json::json_pointer(pointer)] = "@";
    std::string text = write_compact(document);
    // The 3 is the length of `"@"` with its quotes. The value goes in as text after serialising,
    // so even 200000 levels never have to exist as a Json tree here.
    return text.replace(text.find("\"@\""), 3, value);
}

std::string nested_arrays(std::size_t levels)
{
    // Two levels give `[[]]`; the innermost array is empty.
    return std::string(levels, '[') + std::string(levels, ']');
}

std::string nested_objects(std::size_t levels)
{
    // Two levels give `{"":{"":0}}`, with an empty key at each level.
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) {
        text += "{\"\":";
    }
    return text + "0" + std::string(levels, '}');
}

TEST(ReadStatus, RefusesADocumentOfAnotherShapeBeforeCopyingIt)
{
    const testing::TempDir temp;
    // The rows fall into groups: nesting, wrong types, keys and words that `run` does not write,
    // and control characters added to otherwise valid text. For the one-level case, the document,
    // the adapter list, the adapter, its last round and the submission are five nested containers,
    // so a list in place of `outcome` is a sixth.
    const struct Case {
        const char* name;
        std::string pointer;
        std::string value;
    } cases[] = {
        {"arrays 200000 deep as the adapters", "/adapters", nested_arrays(200000)},
        {"objects 200000 deep under a key of its own", "/note", nested_objects(200000)},
        {"objects 60000 deep as a submission", "/adapters/0/last_round/submission", nested_objects(60000)},
        {"one level deeper than any part", "/adapters/0/last_round/submission/outcome", "[]"},
        {"a count that is text", "/passes", "\"2\""},
        {"a negative count", "/adapters/0/rounds", "-1"},
        {"a fractional interval", "/interval_sec", "1.5"},
        {"a pid that is text", "/pid", "\"7\""},
        {"adapters that are an object", "/adapters", "{}"},
        {"an adapter that is a number", "/adapters/0", "5"},
        {"a selector that is a number", "/adapters/0/selector", "7"},
        {"a rate that is text", "/adapters/0/last_round/configs_per_sec", "\"fast\""},
        {"a time that is no time", "/last_pass_at", "\"yesterday\""},
        {"a flag that is text", "/paused", "\"yes\""},
        {"a last round that is a list", "/adapters/0/last_round", "[]"},
        {"skip counts that are a list", "/skipped", "[1, 2]"},
        {"a key run never writes", "/note", "1"},
        {"a key run never writes in an adapter", "/adapters/0/colour", "\"red\""},
        {"a skip reason run never counts", "/skipped/bored", "1"},
        {"a mode run never writes", "/adapters/0/last_round/mode", "\"tpu\""},
        {"an outcome run never writes", "/adapters/0/last_round/submission/outcome", "\"lost\""},
        {"an escape after the start time", "/started_at", "\"2026-12-17T09:00:00Z\\u001b[2J\""},
        {"a bell after a round's time", "/adapters/0/last_round/at", "\"2026-12-17T09:00:03Z\\u0007\""},
        {"a carriage return in a mode", "/adapters/0/last_round/mode", "\"gpu\\r\""},
        {"a line feed in an outcome", "/adapters/0/last_round/submission/outcome", "\"rejected\\nrunning: yes\""},
        {"an escape in an outcome's name", "/submissions/error\x1b[2J", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_file(temp.path() / "status.json", document_with(c.pointer, c.value));
        const auto found = read_status(temp.path());
        // EXPECT with the `if` below, rather than ASSERT, lets the remaining cases run after one
        // is wrongly accepted, without touching an error that isn't there.
        EXPECT_FALSE(found);
        if (!found) {
            EXPECT_EQ(found.error().chain,
                (std::vector<std::string>{
                    "could not read " + (temp.path() / "status.json").string(), "not a status document"}));
        }
    }
}

TEST(ReadStatus, ReadsBackEveryPartRunWrites)
{
    const testing::TempDir temp;
    RunRecord record = new_run_record(7, 60, start);
    record_skip(record, SkipReason::Temperature, start + 1s);
    // Both rounds run on one adapter but end differently, so the document holds counts for two
    // outcomes.
    for (const auto& [outcome, rate] : {std::pair{SubmissionOutcome::Error, std::numeric_limits<double>::infinity()},
             std::pair{SubmissionOutcome::Rejected, 0.25}}) {
        record_round(record,
            {.selector = "pci:0000:03:00.0",
                .name = "gpu",
                .mode = RoundMode::Gpu,
                .configs = 64,
                .elapsed_sec = 0,
                .configs_per_sec = rate,
                .best = "best: id=1",
                .submission = {.outcome = outcome, .status = 500, .message = "submit request failed"}},
            start + 2s);
    }
    record_gpu_failure(record, "pci:0000:03:00.0", "gpu", GpuFailure::RecordMismatch);
    record_set_aside(record, "pci:0000:03:00.0", "gpu", start + 1h);
    // This adapter is set aside without having done a round, so the reader must accept an adapter
    // that has no last round.
    record_set_aside(record, "2", "idle", start + 1h);
    record_pass_ended(record, start + 4s, start + 64s);
    // The bare record, with interval 0 and nothing recorded, covers a document whose optional
    // parts are still unset; the other covers the filled ones.
    for (const RunRecord& written : {new_run_record(7, 0, start), record}) {
        testing::write_file(temp.path() / "status.json", status_file_text(written));
        const auto found = read_status(temp.path());
        ASSERT_TRUE(found) << render_chain(found.error());
        ASSERT_TRUE(found->document);
        // Both sides are parsed from file text, so the comparison is between what was written and
        // what was read, not with values in memory.
        EXPECT_EQ(*found->document, Json::parse(status_file_text(written)));
    }
}

TEST(StatusOutput, ShowsControlCharactersInTheDocumentsTextsEscaped)
{
    const testing::TempDir temp;
    const struct Case {
        const char* name;
        std::string pointer;
        std::string value;  // JSON text
        std::string shown;
    } cases[] = {
        {"a line feed forging a line", "/adapters/0/name", "\"x\\nrunning: yes, pid 1\"",
            "adapter 1 (x\\nrunning: yes, pid 1): "},
        {"escape, bell, carriage return and NUL", "/adapters/0/name", "\"\\u001b[2J\\u0007\\r\\u0000!\"",
            "adapter 1 (\\u001b[2J\\u0007\\r\\u0000!): "},
        {"a C1 control sequence introducer", "/adapters/0/selector", "\"\\u009b31m\"", "adapter \\u009b31m (llvmpipe)"},
        {"delete and a backslash", "/adapters/0/selector", "\"\\u007f\\\\\"", "adapter \\u007f\\\\ (llvmpipe)"},
        {"no-break space and a quote stay", "/adapters/0/name", "\"\\u00a0\\\"q\\\"\"", "(\u00a0\"q\"): "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_file(temp.path() / "status.json", document_with(c.pointer, c.value));
        auto found = read_status(temp.path());
        ASSERT_TRUE(found) << render_chain(found.error());
        // The lock holder is set by hand and differs from the document's pid 7, so the first line
        // must come from the holder.
        found->holder = 42;
        const std::string summary = status_summary(*found);
        EXPECT_NE(summary.find(c.shown), std::string::npos) << summary;
        // One adapter gives six lines: running, started, last pass, skipped, submissions and the
        // adapter. A line feed let through from a name would make a seventh.
        EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 6) << summary;
        EXPECT_TRUE(summary.starts_with("running: yes, pid 42\n")) << summary;
        // No C0 control but the line feeds, no DEL, and no C1 control (C2 80 to C2 9F).
        for (std::size_t i = 0; i < summary.size(); ++i) {
            // Plain `char` may be signed, and bytes from 0x80 up would then compare as negative
            // and fail the range test.
            const auto byte = static_cast<unsigned char>(summary[i]);
            const auto next = i + 1 < summary.size() ? static_cast<unsigned char>(summary[i + 1]) : 0;
            // In UTF-8 the C1 controls are C2 followed by 80 to 9F. So C2 9B fails, while the
            // no-break space, C2 A0, passes.
            EXPECT_TRUE(((byte >= 0x20 && byte != 0x7f) || byte == '\n') && !(byte == 0xc2 && next < 0xa0))
                << "a control character at byte " << i << ": " << summary;
        }
    }
}

}  // namespace
}  // namespace vindrel
