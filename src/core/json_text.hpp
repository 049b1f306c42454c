#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vindrel {

/// A JSON value as the answer parser produces it: members in ascending byte order of their keys,
/// integers as unsigned or signed 64-bit values, other numbers as 64-bit floats.
using Json = nlohmann::json;

/// Appends `text` as a JSON string: quote and backslash escaped, \b \t \n \f \r by letter, other control
/// characters as \u00xx, everything else (slash and non-ASCII included) unescaped.
void append_json_string(std::string& out, std::string_view text);

/// The value as compact JSON text (no blanks), floats in their shortest form, non-finite floats as null.
[[nodiscard]] std::string write_compact(const Json& value);

/// The value as indented JSON text: two blanks per level, empty containers as {} and [], no final newline.
[[nodiscard]] std::string write_indented(const Json& value);

}  // namespace vindrel
