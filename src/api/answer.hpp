#pragma once

#include <cstddef>
#include <string_view>

#include "core/json_text.hpp"

namespace vindrel {

/// Deepest nesting of arrays and objects that an answer may have and still parse as JSON.
inline constexpr std::size_t max_answer_depth = 128;

/// Decodes a response body as UTF-8 (invalid sequences become U+FFFD) and parses it as exactly one JSON
/// value nested at most `max_answer_depth` deep; anything else comes back as a JSON string holding the
/// decoded text.
[[nodiscard]] Json parse_answer(std::string_view body);

/// The reason phrase of an HTTP status code, or "<unknown status code>".
[[nodiscard]] std::string_view reason_phrase(long status);

}  // namespace vindrel
