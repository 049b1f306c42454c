/*
 * Serialises strings and JSON values through Json's dump: compact, or indented by two spaces per
 * level.
 */
#include "api/json_text.hpp"

namespace vindrel {

void append_json_string(std::string& out, std::string_view text)
{
    out += Json(text).dump();
}

std::string write_compact(const Json& value)
{
    return value.dump();
}

std::string write_indented(const Json& value)
{
    return value.dump(2);
}

}  // namespace vindrel
