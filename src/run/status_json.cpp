/*
 * Writes a run record as a JSON document and checks text read back against the same shape.
 * `status_json` builds the tree with small helpers; `parse_status_document` checks the parsed tree
 * against tables of keys and check functions, where a check may itself apply another table. Both
 * sides draw outcome, mode and skip names from the same lists, but keys are spelled out twice, so
 * a key added to the writer needs a row in its table.
 */
#include "run/status_json.hpp"

#include <algorithm>
#include <array>

#include "core/wall_time.hpp"

namespace vindrel {
namespace {

Json time_or_null(const std::optional<WallTime>& time)
{
    return time ? Json(rfc3339(*time)) : Json(nullptr);
}

Json submission_json(const SubmissionRecord& submission)
{
    Json out{{"outcome", std::string(submission_outcome_name(submission.outcome))}};
    // Both extra keys depend on the outcome, so a submission carries at most one of them; the
    // reader copes because it lets members be missing.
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

// Containers within containers of a status document: the document, its adapters, an adapter, its last round and
// that round's submission.
constexpr int max_status_nesting = 5;

// A member `status_json` writes: its key, and whether a value is one it writes there.
struct Member {
    std::string_view key;
    bool (*fits)(const Json& value);
};

// Whether `value` is an object whose every member is one of `members` and fits it.
template <std::size_t N>
bool has_members(const Json& value, const std::array<Member, N>& members)
{
    // Checks the members present, not the ones absent: `{}` passes, while one unknown key fails
    // the whole object. The object test comes first because `items` also walks arrays, with
    // indexes as keys.
    return value.is_object() && std::ranges::all_of(value.items(), [&members](const auto& item) {
        const auto member = std::ranges::find(members, std::string_view(item.key()), &Member::key);
        return member != members.end() && member->fits(item.value());
    });
}

// Whether `text` is the name `name_of` gives one of `all`.
template <const auto& all, auto name_of>
bool is_one_of(std::string_view text)
{
    return std::ranges::any_of(all, [text](auto each) { return name_of(each) == text; });
}

// The string test has to come first, since `get_ref` throws when the value holds another type.
template <const auto& all, auto name_of>
bool is_name(const Json& value)
{
    return value.is_string() && is_one_of<all, name_of>(value.get_ref<const std::string&>());
}

// True for whole numbers parsed without a minus sign: 12 passes, -1 and 12.0 do not. A value built
// from an `int`, as `schema` is, is stored as signed, so the check fits parsed documents and not
// the tree `status_json` returns.
bool is_count(const Json& value)
{
    return value.is_number_unsigned();
}

// Counts under some of the names of `all`.
template <const auto& all, auto name_of>
bool is_counts(const Json& value)
{
    return value.is_object() && std::ranges::all_of(value.items(), [](const auto& item) {
        return is_count(item.value()) && is_one_of<all, name_of>(item.key());
    });
}

bool is_integer(const Json& value)
{
    return value.is_number_integer();
}

// The writer puts null for a rate or duration that is not finite.
bool is_number_or_null(const Json& value)
{
    return value.is_number() || value.is_null();
}

bool is_flag(const Json& value)
{
    return value.is_boolean();
}

bool is_text(const Json& value)
{
    return value.is_string();
}

bool is_time(const Json& value)
{
    return value.is_string() && parse_rfc3339(value.get_ref<const std::string&>()).has_value();
}

bool is_time_or_null(const Json& value)
{
    return value.is_null() || is_time(value);
}

// The tables run from the innermost container outwards, since a check function needs its table
// declared before it and the enclosing table needs that function.
constexpr std::array<Member, 3> submission_members{{
    {"outcome", is_name<submission_outcomes, submission_outcome_name>},
    {"status", is_integer},
    {"message", is_text},
}};

bool is_submission(const Json& value)
{
    return has_members(value, submission_members);
}

constexpr std::array<Member, 7> last_round_members{{
    {"at", is_time},
    {"mode", is_name<round_modes, round_mode_name>},
    {"configs", is_count},
    {"elapsed_sec", is_number_or_null},
    {"configs_per_sec", is_number_or_null},
    {"best", is_text},
    {"submission", is_submission},
}};

bool is_last_round_or_null(const Json& value)
{
    return value.is_null() || has_members(value, last_round_members);
}

constexpr std::array<Member, 10> adapter_members{{
    {"selector", is_text},
    {"name", is_text},
    {"rounds", is_count},
    {"gpu_rounds", is_count},
    {"cpu_fallbacks", is_count},
    {"record_mismatches", is_count},
    {"gpu_timeouts", is_count},
    {"gpu_crashes", is_count},
    {"set_aside_until", is_time_or_null},
    {"last_round", is_last_round_or_null},
}};

bool is_adapters(const Json& value)
{
    return value.is_array()
        && std::ranges::all_of(value, [](const Json& adapter) { return has_members(adapter, adapter_members); });
}

// `status_json` and this table must agree: a key written but not listed makes
// `parse_status_document` refuse every document holding it. A row whose key is no longer written
// still lets older files through.
constexpr std::array<Member, 13> document_members{{
    {"schema", is_count},
    {"version", is_text},
    {"pid", is_integer},
    {"started_at", is_time},
    {"interval_sec", is_count},
    {"last_heartbeat_at", is_time_or_null},
    {"last_pass_at", is_time_or_null},
    {"next_pass_at", is_time_or_null},
    {"passes", is_count},
    {"paused", is_flag},
    {"skipped", is_counts<skip_reasons, skip_reason_name>},
    {"submissions", is_counts<submission_outcomes, submission_outcome_name>},
    {"adapters", is_adapters},
}};

}  // namespace

Json status_json(const RunRecord& record)
{
    Json skipped = Json::object();
    for (std::size_t i = 0; i < skip_reasons.size(); ++i) {
        // Position links the two: `record.skipped[i]` counts `skip_reasons[i]`, so reordering one
        // without the other puts counts under the wrong names.
        skipped[std::string(skip_reason_name(skip_reasons[i]))] = record.skipped[i];
    }
    Json submissions = Json::object();
    for (std::size_t i = 0; i < submission_outcomes.size(); ++i) {
        submissions[std::string(submission_outcome_name(submission_outcomes[i]))] = record.submissions[i];
    }
    // Starting from an array rather than a default value makes an empty list come out as `[]`;
    // null would fail `is_adapters`.
    Json adapters = Json::array();
    for (const AdapterRecord& adapter : record.adapters) {
        adapters.push_back({
            {"selector", adapter.selector},
            {"name", adapter.name},
            {"rounds", adapter.rounds},
            {"gpu_rounds", adapter.gpu_rounds},
            {"cpu_fallbacks", adapter.cpu_fallbacks},
            {"record_mismatches", adapter.record_mismatches},
            {"gpu_timeouts", adapter.gpu_timeouts},
            {"gpu_crashes", adapter.gpu_crashes},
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

std::optional<Json> parse_status_document(std::string_view text)
{
    // Parsing builds the tree without recursing, but copying and comparing it recurse, and its indented text grows
    // with the square of its depth: a container deeper than a status document has is dropped unbuilt, and the
    // document refused.
    bool too_deep = false;
    // The parser reports the outermost container at depth 0, so a submission sits at 4 and a sixth
    // level, at 5, trips the limit. Once the flag is set, every later event is turned down too, so
    // nothing more is built.
    const auto within_depth = [&too_deep](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start)
            && depth >= max_status_nesting) {
            too_deep = true;
        }
        return !too_deep;
    };
    // With `false` as the last argument a syntax error gives a discarded value instead of an
    // exception.
    Json document = Json::parse(text, within_depth, false);
    // The depth flag is tested on its own because dropping the deep part can leave a tree that
    // looks valid. Requiring `started_at` turns away `{}`, which `has_members` would accept.
    if (too_deep || document.is_discarded() || !document.contains("started_at")
        || !has_members(document, document_members)) {
        return std::nullopt;
    }
    return document;
}

}  // namespace vindrel
