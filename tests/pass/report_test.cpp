/*
 * Pins down, character by character, the text a benchmark round prints: the report block, its best
 * line and the lines about submission. The report tests start from one sample result and one CPU
 * snapshot, and change only the fields a case is about. The submission tests build their errors
 * and answers on the spot.
 */
#include "pass/report.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace vindrel {
namespace {

// Returns a new value on each call, so a test can change fields without affecting the others. The
// figures agree: 8192 configs in 0.000001 s give 8192000000 configs per second, while the elapsed
// time is too short for four decimals and prints as 0.0000.
BenchResult cpu_result()
{
    BenchResult r;
    r.engine = std::string(cpu_engine_id);
    r.mode = "cpu_fallback_native";
    r.shader = "sma_prefix_parallel_v1_cpu_mirror";
    r.configs_tested = 8192;
    r.bars = 1024;
    r.elapsed_sec = 0.000001;
    r.configs_per_sec = 8192000000.0;
    r.best = {.config_id = 7, .fast_period = 12, .slow_period = 37, .pnl_pct = 3.5F, .trades_count = 4.0F,
        .win_rate = 60.0F, .final_capital = 10350.0F, .total_trades_scanned = 100.0F};
    // The report names the adapter by its device alone; the reason in the description does not
    // appear in the expected text.
    r.adapter = {.supported = false, .vendor = "", .architecture = "", .device = "CPU fallback",
        .description = "WebGPU unavailable: no adapter"};
    return r;
}

const CpuSnapshot snapshot{"AMD Ryzen 7 7840U", "linux x86_64", 16, 16};

TEST(ReportText, PrintsTheTenLines)
{
    // Comparing the whole string also fixes the order of the lines, their two-space indent and the
    // final newline.
    EXPECT_EQ(report_text(cpu_result(), snapshot),
        "Vindrel Native bench\n"
        "  engine: " + std::string(cpu_engine_id) + "\n"
        "  mode: cpu_fallback_native\n"
        "  adapter: CPU fallback\n"
        "  configs: 8192\n"
        "  bars: 1024\n"
        "  elapsed_sec: 0.0000\n"
        "  score: 8192000000.000 cfg/s\n"
        "  best: id=7 fast=12 slow=37 pnl=3.5000% win_rate=60.00%\n"
        "  cpu: AMD Ryzen 7 7840U | cores=16 | memory=16GB\n");
}

TEST(ReportText, TheBestLineIsTheReportsWithoutItsIndent)
{
    EXPECT_EQ(best_line(cpu_result().best), "best: id=7 fast=12 slow=37 pnl=3.5000% win_rate=60.00%");
}

TEST(ReportText, FormatsOddValues)
{
    // Fixed decimals round: 1.23456 s prints as 1.2346. A NaN prints as "NaN", not in the lower
    // case printf would use.
    struct Case {
        const char* name;
        float pnl;
        float win_rate;
        double elapsed;
        std::string best_line_tail;
        std::string elapsed_line;
    } const cases[] = {
        {"negative pnl", -0.4F, 100.0F, 1.23456, "pnl=-0.4000% win_rate=100.00%", "  elapsed_sec: 1.2346\n"},
        {"float pnl", 52.465237F, 0.0F, 2.0, "pnl=52.4652% win_rate=0.00%", "  elapsed_sec: 2.0000\n"},
        {"NaN pnl", std::nanf(""), 0.0F, 2.0, "pnl=NaN% win_rate=0.00%", "  elapsed_sec: 2.0000\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BenchResult r = cpu_result();
        r.best.pnl_pct = c.pnl;
        r.best.win_rate = c.win_rate;
        r.elapsed_sec = c.elapsed;
        const std::string text = report_text(r, snapshot);
        // The added newline makes the tail match only at the end of its line, so extra text after
        // the win rate would fail.
        EXPECT_NE(text.find(c.best_line_tail + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find(c.elapsed_line), std::string::npos) << text;
    }
}

TEST(ReportText, KeepsAnEmptyModelName)
{
    // With no model name the line stays, with two spaces before the bar.
    const CpuSnapshot unnamed{"", "linux x86_64", 2, 1};
    const std::string text = report_text(cpu_result(), unnamed);
    EXPECT_NE(text.find("\n  cpu:  | cores=2 | memory=1GB\n"), std::string::npos) << text;
}

TEST(SubmissionLines, ShowSkipErrorAndAnswer)
{
    EXPECT_EQ(submit_skipped_line(), "  submit: skipped\n");
    // Only the first message of the error chain is printed; "connection refused" is left out.
    EXPECT_EQ(submit_error_line(Error{{"submit request failed", "connection refused"}}),
        "  submit_error: submit request failed\n");

    // Filled objects and arrays spread over lines indented by two, while empty ones stay {}. Keys
    // come out sorted, so "id" precedes "ok" although it was given second. Strings keep their
    // quotes and escapes, and 2.0 keeps its decimal.
    struct Case {
        const char* name;
        Json answer;
        std::string line;
    } const cases[] = {
        {"empty object", Json::object(), "  submit: {}\n"},
        {"integer", Json(1), "  submit: 1\n"},
        {"integral float", Json(2.0), "  submit: 2.0\n"},
        {"string", Json("a \"b\""), "  submit: \"a \\\"b\\\"\"\n"},
        {"object", Json{{"ok", true}, {"id", 7}}, "  submit: {\n  \"id\": 7,\n  \"ok\": true\n}\n"},
        {"nested", Json{{"a", Json::array({1, Json::object()})}},
            "  submit: {\n  \"a\": [\n    1,\n    {}\n  ]\n}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(submit_answer_line(c.answer), c.line);
    }
}

}  // namespace
}  // namespace vindrel
