#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json_text.hpp"
#include "run/run_record.hpp"

namespace vindrel {

/// The version of the status document's layout, its `schema` key; it changes only when a key changes meaning or
/// goes away.
inline constexpr int status_schema = 1;

/// The status document of `record`: `schema`, `version`, `pid`, the times (RFC 3339 UTC, null until they
/// happen), `interval_sec`, `passes`, `skipped` and `submissions` (a count for every reason and outcome) and
/// `adapters`, each with its counts, `set_aside_until` and `last_round` (null before its first round).
[[nodiscard]] Json status_json(const RunRecord& record);

/// The status document as the file holds it: indented JSON and a line feed.
[[nodiscard]] std::string status_file_text(const RunRecord& record);

/// The status document in `text` when it is one `status_json` writes: an object with `started_at`, each member one
/// that `status_json` writes and holding what it writes there (a member may be missing, as in documents of earlier
/// versions); nothing otherwise, and nothing nested deeper than a status document is built while parsing.
[[nodiscard]] std::optional<Json> parse_status_document(std::string_view text);

}  // namespace vindrel
