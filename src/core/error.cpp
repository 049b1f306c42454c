/*
 * Turns an error's chain of messages into text, outermost first, in two layouts: a single line
 * joined by colons, or the first message followed by an indented list of its causes. Messages may
 * span several lines; the first layout folds them together, the second keeps the breaks and aligns
 * what follows. An empty chain gives an empty string in both.
 */
#include "core/error.hpp"

#include <algorithm>
#include <string>
#include <string_view>

namespace vindrel {
namespace {

// Writes one cause after `lead`, indenting its further lines to the start of its text.
void append_cause(std::string& out, std::string_view lead, std::string_view text)
{
    const std::string indent(lead.size(), ' ');
    out += '\n';
    out += lead;
    for (std::size_t start = 0;;) {
        const auto end = text.find('\n', start);
        // On the last line `end` is npos, and substr cuts the huge length down to what is left.
        out += text.substr(start, end - start);
        if (end == std::string_view::npos) {
            break;
        }
        out += '\n';
        out += indent;
        start = end + 1;
    }
}

// Appends the lines of `text`, each trimmed of blanks and tabs, joined by one blank; empty lines drop out.
void append_joined_lines(std::string& out, std::string_view text)
{
    constexpr std::string_view blanks = " \t\r";
    bool first = true;
    for (std::size_t start = 0; start <= text.size();) {
        const auto end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        line.remove_prefix(std::min(line.find_first_not_of(blanks), line.size()));
        // For a line of blanks only, the step above has emptied it, so the search gives npos, and
        // npos + 1 wraps to 0: the line stays empty and is dropped.
        line = line.substr(0, line.find_last_not_of(blanks) + 1);
        if (!line.empty()) {
            out += first ? "" : " ";
            out += line;
            first = false;
        }
        start = end + 1;
    }
}

}  // namespace

std::string render_one_line(const Error& error)
{
    std::string out;
    for (std::size_t i = 0; i < error.chain.size(); ++i) {
        if (i != 0) {
            out += ": ";
        }
        append_joined_lines(out, error.chain[i]);
    }
    return out;
}

std::string os_error_text(const std::error_code& ec)
{
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

std::string render_chain(const Error& error)
{
    std::string out = error.chain.empty() ? std::string{} : error.chain.front();
    if (error.chain.size() <= 1) {
        return out;
    }
    out += "\n\nCaused by:";
    const std::size_t causes = error.chain.size() - 1;
    for (std::size_t i = 0; i < causes; ++i) {
        std::string lead(4, ' ');
        if (causes > 1) {
            const std::string index = std::to_string(i);
            // Right-aligns the number in five columns so the texts line up: cause 0 gets four
            // blanks before it, cause 12 three. A sole cause keeps the plain four-blank lead,
            // without a number.
            lead = std::string(index.size() < 5 ? 5 - index.size() : 0, ' ') + index + ": ";
        }
        append_cause(out, lead, error.chain[i + 1]);
    }
    return out;
}

}  // namespace vindrel
