/*
 * Turns what a state directory holds, a lock and a JSON status document, into terminal output and
 * a verdict on health. `read_status` gathers both into one `StatusFound`; the text is rendered
 * from it and the health judged on it, so output and verdict rest on the same snapshot. The small
 * readers at the top take a member that is absent or of the wrong type as empty, zero or nothing,
 * which lets the summary go on without it.
 */
#include "commands/status.hpp"

#include <limits>
#include <vector>

#include "config/config.hpp"
#include "core/output.hpp"
#include "core/read_file.hpp"
#include "core/text.hpp"
#include "core/wall_time.hpp"
#include "run/run_state.hpp"
#include "run/status_json.hpp"

namespace vindrel {
namespace {

// A status document is a few kilobytes per adapter; anything far larger is not one.
constexpr std::uintmax_t max_status_bytes = std::uintmax_t{1} << 20;

// Compares `a` with the room left above `b` before adding, since the sum itself would wrap: with
// `b` = 180, any `a` above 2^64 - 181 gives the maximum. An enormous interval thus makes an
// enormous limit, not a tiny one.
std::uint64_t saturated_sum(std::uint64_t a, std::uint64_t b)
{
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The time under `key`, if the document holds one in the form `run` writes.
std::optional<WallTime> time_at(const Json& document, const char* key)
{
    const auto found = document.find(key);
    return found != document.end() && found->is_string() ? parse_rfc3339(found->get<std::string>()) : std::nullopt;
}

// The text under `key` as the summary shows it: a document's texts go to a terminal, and a control character
// in one could move the cursor, rewrite the screen or forge a line.
std::string text_at(const Json& object, const char* key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? escape_controls(found->get_ref<const std::string&>())
                                                       : std::string();
}

// A negative or fractional number gives 0 as well, since only an unsigned JSON integer passes the
// test.
std::uint64_t count_at(const Json& object, const char* key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : 0;
}

// "a 1, b 2" from an object of counts, in the document's key order.
std::string counts(const Json& document, const char* key)
{
    const auto found = document.find(key);
    if (found == document.end() || !found->is_object()) {
        return {};
    }
    std::vector<std::string> shown;
    // The names come from the document too, so they are escaped like its texts. A value that is no
    // unsigned integer shows as "?" and the other entries still appear.
    for (const auto& [name, value] : found->items()) {
        shown.push_back(escape_controls(name) + " "
            + (value.is_number_unsigned() ? std::to_string(value.get<std::uint64_t>()) : "?"));
    }
    return join(shown, ", ");
}

// The totals are written whatever the object holds; the set-aside time and the last round are
// appended only when their members are there in the expected form.
std::string adapter_line(const Json& adapter)
{
    std::string line = "adapter " + text_at(adapter, "selector") + " (" + text_at(adapter, "name")
        + "): " + counted(count_at(adapter, "rounds"), "round", "rounds") + ", "
        + std::to_string(count_at(adapter, "gpu_rounds")) + " on the GPU, "
        + counted(count_at(adapter, "cpu_fallbacks"), "fallback", "fallbacks") + " ("
        + counted(count_at(adapter, "record_mismatches"), "record mismatch", "record mismatches") + ")";
    if (const auto until = time_at(adapter, "set_aside_until")) {
        line += ", set aside until " + rfc3339(*until);
    }
    const auto last = adapter.find("last_round");
    if (last != adapter.end() && last->is_object()) {
        // A missing rate shows as "?" and not as 0, which would look like a measured value; an
        // integer is accepted as well as a float.
        const auto rate = last->find("configs_per_sec");
        line += "; last " + text_at(*last, "at") + " on the " + text_at(*last, "mode") + ": "
            + counted(count_at(*last, "configs"), "config", "configs") + ", "
            + (rate != last->end() && rate->is_number() ? fixed(rate->get<double>(), 3) : "?") + " cfg/s";
        const auto submission = last->find("submission");
        if (submission != last->end() && submission->is_object()) {
            line += ", submission " + text_at(*submission, "outcome");
        }
    }
    return line + "\n";
}

}  // namespace

Result<StatusFound> read_status(const std::filesystem::path& dir)
{
    // Lock and document are read one after the other, not as one step: a `run` that starts or ends
    // in between can leave a holder beside an older document, or the reverse.
    auto holder = run_lock_holder(dir);
    if (!holder) {
        return error_of(holder);
    }
    StatusFound found{.holder = *holder, .document = std::nullopt};
    const std::filesystem::path path = status_file_path(dir);
    const auto failed
        = [&path](std::string cause) { return fail("could not read " + display_path(path), std::move(cause)); };
    // The directory may be another user's: a link there is refused, and a FIFO never waited on.
    auto text = read_regular_file(path, max_status_bytes, FinalLink::NoFollow);
    if (!text) {
        return fail("could not read " + display_path(path), std::move(text.error()));
    }
    // An absent file is no error: the holder is returned without a document, and `run_health`
    // decides what that means.
    if (!*text) {
        return found;
    }
    auto document = parse_status_document(**text);
    if (!document) {
        return failed("not a status document");
    }
    found.document = std::move(*document);
    return found;
}

// The lock is checked before any time in the document, so a file left behind by a `run` that has
// ended does not pass as healthy, however recent its heartbeat.
Status run_health(const StatusFound& found, const std::filesystem::path& dir, WallTime now)
{
    if (!found.holder) {
        return fail("no `vindrel run` is using " + display_path(dir));
    }
    if (!found.document) {
        return fail("never ran: the `vindrel run` using " + display_path(dir) + " has written no status there");
    }
    const Json& document = *found.document;
    const std::uint64_t interval = count_at(document, "interval_sec");
    // A time ahead of `now`, as after the clock was set back, counts as age 0. Without the clamp
    // the negative difference would turn into a huge unsigned number and read as stale.
    const auto age = [now](WallTime since) {
        const auto seconds = (now - since).count();
        return seconds > 0 ? static_cast<std::uint64_t>(seconds) : std::uint64_t{0};
    };
    const auto grace = static_cast<std::uint64_t>(health_grace.count());
    if (const auto heartbeat = time_at(document, "last_heartbeat_at")) {
        // With an interval of 60 s the limit is 60 + 60 + 180 = 300 s: an age of 299 s passes, 300
        // s fails.
        const std::uint64_t limit = saturated_sum(saturated_sum(interval, interval), grace);
        if (age(*heartbeat) < limit) {
            return {};
        }
        return fail("stale since " + rfc3339(*heartbeat) + ": no round or pass has finished for "
            + std::to_string(age(*heartbeat)) + " s (the limit is " + std::to_string(limit) + " s)");
    }
    const WallTime started = *time_at(document, "started_at");
    // Before the first heartbeat one interval is allowed instead of two: at 60 s the limit is 60 +
    // 180 = 240 s.
    const std::uint64_t limit = saturated_sum(interval, grace);
    if (age(started) < limit) {
        return {};
    }
    return fail("never ran: no round or pass has finished since the start at " + rfc3339(started) + ", "
        + std::to_string(age(started)) + " s ago (the limit is " + std::to_string(limit) + " s)");
}

std::string status_summary(const StatusFound& found)
{
    std::string out = found.holder ? "running: yes, pid " + std::to_string(*found.holder) + "\n" : "running: no\n";
    if (!found.document) {
        return out + "no status written\n";
    }
    const Json& document = *found.document;
    out += "started: " + text_at(document, "started_at") + ", a pass every "
        + std::to_string(count_at(document, "interval_sec")) + " s\n";
    // Both times are parsed and formatted again rather than copied as text, so a last pass that is
    // no valid time reads "none yet" and such a next pass is left out.
    const auto last_pass = time_at(document, "last_pass_at");
    const auto next_pass = time_at(document, "next_pass_at");
    out += "last pass: " + (last_pass ? rfc3339(*last_pass) : std::string("none yet")) + " ("
        + counted(count_at(document, "passes"), "pass", "passes")
        + (next_pass ? ", the next at " + rfc3339(*next_pass) : std::string()) + ")\n";
    const auto paused = document.find("paused");
    if (paused != document.end() && paused->is_boolean() && paused->get<bool>()) {
        out += "paused: yes (vindrel resume lets it go on)\n";
    }
    out += "skipped: " + counts(document, "skipped") + "\n";
    out += "submissions: " + counts(document, "submissions") + "\n";
    const auto adapters = document.find("adapters");
    if (adapters != document.end() && adapters->is_array()) {
        for (const Json& adapter : *adapters) {
            out += adapter_line(adapter);
        }
    }
    return out;
}

std::string status_document_text(const StatusFound& found)
{
    Json out = found.document.value_or(Json::object());
    // Overwrites a "running" member the document may already hold, so the lock decides; `out` is a
    // copy and `found` stays as it was.
    out["running"] = found.holder.has_value();
    return write_indented(out) + "\n";
}

Status run_status(const std::filesystem::path& dir, StatusFormat format, WallTime now)
{
    auto found = read_status(dir);
    if (!found) {
        // A health check says why in one line, whatever the reason.
        return fail(render_one_line(found.error()));
    }
    // Printed before the health is judged, so an unhealthy `run` still shows its details and the
    // failure comes only as the returned status.
    print_out(format == StatusFormat::Json ? status_document_text(*found) : status_summary(*found));
    return run_health(*found, dir, now);
}

}  // namespace vindrel
