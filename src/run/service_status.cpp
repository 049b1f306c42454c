/*
 * Turns a run record and a pass tally into one line of text, keeping no state between calls. A
 * pass under way decides the wording first, then a finished one, then neither; the helpers supply
 * clock times, plurals and the list of what the pass did. Adapters set aside are appended
 * whichever case applied.
 */
#include "run/service_status.hpp"

#include <cstdio>
#include <string_view>

namespace vindrel {
namespace {

std::string clock_text(WallTime moment, const TimeZone& zone)
{
    const LocalTime local = zone(moment);
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", local.hour, local.minute, local.second);
    return text;
}

std::string counted(std::uint64_t count, std::string_view what)
{
    return std::to_string(count) + " " + std::string(what) + (count == 1 ? "" : "s");
}

std::string what_the_pass_did(const PassTally& tally)
{
    // A skip reason replaces the counts entirely, so a tally with both shows the reason alone.
    if (!tally.skipped.empty()) {
        return tally.skipped;
    }
    std::string did;
    const auto add = [&did](const std::string& part) { did += (did.empty() ? "" : ", ") + part; };
    if (tally.gpu_rounds > 0) {
        add(counted(tally.gpu_rounds, "GPU round"));
    }
    if (tally.cpu_rounds > 0) {
        add(counted(tally.cpu_rounds, "CPU round"));
    }
    if (did.empty()) {
        return "no round";
    }
    add(std::to_string(tally.submitted) + " submitted");
    return did;
}

}  // namespace

std::string service_status_line(const RunRecord& record, const PassTally& tally, const TimeZone& zone)
{
    std::string line;
    if (tally.running_since) {
        // `passes` is taken as the number finished: with 12 done, the running one is shown as 13.
        line = "pass " + std::to_string(record.passes + 1) + " running since " + clock_text(*tally.running_since, zone);
        // Without this test a pass that has just begun would read "no round so far".
        if (tally.gpu_rounds + tally.cpu_rounds > 0) {
            line += ": " + what_the_pass_did(tally) + " so far";
        }
    } else if (record.last_pass_at) {
        line = "pass " + std::to_string(record.passes) + " at " + clock_text(*record.last_pass_at, zone) + ": "
            + what_the_pass_did(tally);
        if (record.next_pass_at) {
            line += ", next at " + clock_text(*record.next_pass_at, zone);
        }
    } else {
        line = "starting";
    }
    for (const AdapterRecord& adapter : record.adapters) {
        if (adapter.set_aside_until) {
            line += "; adapter " + adapter.selector + " set aside until " + clock_text(*adapter.set_aside_until, zone);
        }
    }
    return line;
}

}  // namespace vindrel
