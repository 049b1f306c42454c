/*
 * Turns a round's result and the host snapshot into the text a user reads. Only print_report
 * writes anything; the other functions return strings, so the submission lines are printed by the
 * caller, as run_round does after the report. Each returned line carries its own line feed, except
 * the one from best_line, which report_text indents and ends itself.
 */
#include "pass/report.hpp"

#include "core/output.hpp"
#include "core/text.hpp"

namespace vindrel {

std::string best_line(const BestResult& b)
{
    // The decimals are fixed, so a pnl of 3.5 reads 3.5000% and a win rate of 60 reads 60.00%.
    return "best: id=" + std::to_string(b.config_id) + " fast=" + std::to_string(b.fast_period)
        + " slow=" + std::to_string(b.slow_period) + " pnl=" + fixed(b.pnl_pct, 4) + "% win_rate=" + fixed(b.win_rate, 2)
        + "%";
}

std::string report_text(const BenchResult& r, const CpuSnapshot& s)
{
    std::string out = "Vindrel Native bench\n";
    out += "  engine: " + r.engine + "\n";
    out += "  mode: " + r.mode + "\n";
    out += "  adapter: " + r.adapter.device + "\n";
    out += "  configs: " + std::to_string(r.configs_tested) + "\n";
    out += "  bars: " + std::to_string(r.bars) + "\n";
    out += "  elapsed_sec: " + fixed(r.elapsed_sec, 4) + "\n";
    out += "  score: " + fixed(r.configs_per_sec, 3) + " cfg/s\n";
    out += "  " + best_line(r.best) + "\n";
    out += "  cpu: " + s.model_name + " | cores=" + std::to_string(s.cores) + " | memory=" + std::to_string(s.memory_gb)
        + "GB\n";
    return out;
}

void print_report(const BenchResult& result, const CpuSnapshot& snapshot)
{
    print_out(report_text(result, snapshot));
}

std::string submit_skipped_line()
{
    return "  submit: skipped\n";
}

std::string submit_answer_line(const Json& answer)
{
    return "  submit: " + write_indented(answer) + "\n";
}

std::string submit_error_line(const Error& error)
{
    return "  submit_error: " + error.message() + "\n";
}

}  // namespace vindrel
