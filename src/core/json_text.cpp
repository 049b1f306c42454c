/*
 * Turns a JSON value into text, compact or indented, through one shared writer that keeps its own
 * stack of open containers instead of recursing. Each pass of the outer loop writes one value or
 * opens one container, then the inner loop finds the next child or closes what is finished. For
 * {"a":[1,{}]} the compact path opens the object, writes the key, opens the array, writes 1, a
 * comma and {}, then closes both.
 */
#include "core/json_text.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "core/text.hpp"

namespace vindrel {
namespace {

enum class Layout { Compact, Indented };

// An array or object being written: the element to write next.
struct OpenContainer {
    // Borrowed from the tree being written, so the root must outlive the stack and stay
    // unmodified, or the iterator below goes stale.
    const Json* container;
    Json::const_iterator next;
};

void append_scalar(std::string& out, const Json& value)
{
    switch (value.type()) {
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        break;
    case Json::value_t::number_integer:
        out += std::to_string(value.get<std::int64_t>());
        break;
    case Json::value_t::number_unsigned:
        out += std::to_string(value.get<std::uint64_t>());
        break;
    case Json::value_t::number_float:
        // A float that is not finite comes back from `shortest` as "null", which keeps the output
        // valid JSON.
        out += shortest(value.get<double>());
        break;
    case Json::value_t::string:
        append_json_string(out, value.get_ref<const std::string&>());
        break;
    // Only empty containers get here, since `write_json` opens the others itself; they stay on one
    // line in both layouts.
    case Json::value_t::array:
        out += "[]";
        break;
    case Json::value_t::object:
        out += "{}";
        break;
    case Json::value_t::null:
    case Json::value_t::binary:
    case Json::value_t::discarded:
        out += "null";
        break;
    }
}

void start_line(std::string& out, Layout layout, std::size_t depth)
{
    if (layout == Layout::Indented) {
        out += '\n';
        out.append(2 * depth, ' ');
    }
}

// Writes with an explicit stack of open containers, so no depth of nesting can exhaust the call stack.
std::string write_json(const Json& root, Layout layout)
{
    std::string out;
    std::vector<OpenContainer> open;
    const Json* current = &root;
    while (current != nullptr) {
        if (current->is_structured() && !current->empty()) {
            out += current->is_object() ? '{' : '[';
            open.push_back({current, current->cbegin()});
        } else {
            append_scalar(out, *current);
        }

        current = nullptr;
        // One finished value may end several containers, so this runs until a next child turns up
        // or the stack is empty; in the latter case `current` stays null and ends the outer loop.
        while (current == nullptr && !open.empty()) {
            OpenContainer& top = open.back();
            if (top.next == top.container->cend()) {
                // The closing bracket aligns with the line that opened the container, one level
                // shallower than its members.
                start_line(out, layout, open.size() - 1);
                out += top.container->is_object() ? '}' : ']';
                open.pop_back();
                continue;
            }
            if (top.next != top.container->cbegin()) {
                out += ',';
            }
            start_line(out, layout, open.size());
            if (top.container->is_object()) {
                append_json_string(out, top.next.key());
                out += layout == Layout::Indented ? ": " : ":";
            }
            current = &*top.next;
            ++top.next;
        }
    }
    return out;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text)
{
    append_quoted(out, text, DeleteChar::Raw);
}

std::string write_compact(const Json& value)
{
    return write_json(value, Layout::Compact);
}

std::string write_indented(const Json& value)
{
    return write_json(value, Layout::Indented);
}

}  // namespace vindrel
