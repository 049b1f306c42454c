// The TOML library bounds how deep values nest (arrays and inline tables), but not the tables that dotted keys and
// table headers open, and it descends recursively through all of them as it reads, and again as its tables free
// their children: a document nested deep enough, whatever its size, would overflow the stack. This scan measures
// every kind of nesting without recursion before the library sees the text.
#include "config/nesting.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace vindrel {
namespace {

// A position in a document being scanned, with its line for messages.
struct Cursor {
    std::string_view text;
    std::size_t at = 0;
    std::size_t line = 1;

    [[nodiscard]] bool done() const { return at >= text.size(); }
    [[nodiscard]] char peek(std::size_t ahead = 0) const { return at + ahead < text.size() ? text[at + ahead] : '\0'; }
    void advance()
    {
        if (!done()) {
            line += text[at] == '\n' ? 1 : 0;
            ++at;
        }
    }
};

// Skips a basic or literal string, single- or multi-line, starting at its opening quote. A single-line
// string ends at a line break even when unclosed, as the parser will refuse it there anyway.
void skip_string(Cursor& cursor)
{
    const char quote = cursor.peek();
    const bool escapes = quote == '"';
    if (cursor.peek(1) == quote && cursor.peek(2) == quote) {
        cursor.at += 3;
        while (!cursor.done()) {
            if (escapes && cursor.peek() == '\\') {
                cursor.advance();
                cursor.advance();
            } else if (cursor.peek() == quote && cursor.peek(1) == quote && cursor.peek(2) == quote) {
                // Up to two quotes right before the closing three still belong to the string.
                while (cursor.peek() == quote) {
                    cursor.advance();
                }
                return;
            } else {
                cursor.advance();
            }
        }
        return;
    }
    cursor.advance();
    while (!cursor.done() && cursor.peek() != quote && cursor.peek() != '\n') {
        if (escapes && cursor.peek() == '\\' && cursor.peek(1) != '\n') {
            cursor.advance();
        }
        cursor.advance();
    }
    if (cursor.peek() == quote) {
        cursor.advance();
    }
}

void skip_comment(Cursor& cursor)
{
    while (!cursor.done() && cursor.peek() != '\n') {
        cursor.advance();
    }
}

// The text of a key as written: a bare key, or a quoted one without its quotes. A basic string holding an
// escape is kept as written, so that two spellings of one key may count as two; that can only undercount a
// chain of arrays of tables, by at most one level in two, which keeps the count far below any depth that
// strains the reader.
std::string key_text(std::string_view written)
{
    const bool quoted = written.size() >= 2 && (written.front() == '"' || written.front() == '\'')
        && written.back() == written.front();
    if (quoted && (written.front() == '\'' || written.find('\\') == std::string_view::npos)) {
        return std::string(written.substr(1, written.size() - 2));
    }
    return std::string(written);
}

// The keys of the header starting at the cursor's '[', each prefix of the path joined by a separator that no
// written key holds, and whether the header opens an array of tables.
struct Header {
    std::vector<std::string> paths;
    bool array_of_tables = false;
};

Header read_header(Cursor& cursor)
{
    Header header;
    cursor.advance();
    if (cursor.peek() == '[') {
        cursor.advance();
        header.array_of_tables = true;
    }
    std::string path;
    std::size_t key_start = cursor.at;
    const auto end_key = [&] {
        std::string_view written = cursor.text.substr(key_start, cursor.at - key_start);
        while (!written.empty() && (written.back() == ' ' || written.back() == '\t')) {
            written.remove_suffix(1);
        }
        while (!written.empty() && (written.front() == ' ' || written.front() == '\t')) {
            written.remove_prefix(1);
        }
        if (!path.empty()) {
            path += '\n';
        }
        path += key_text(written);
        header.paths.push_back(path);
    };
    while (!cursor.done() && cursor.peek() != ']' && cursor.peek() != '\n') {
        if (cursor.peek() == '"' || cursor.peek() == '\'') {
            skip_string(cursor);
            continue;
        }
        if (cursor.peek() == '.') {
            end_key();
            cursor.advance();
            key_start = cursor.at;
            continue;
        }
        cursor.advance();
    }
    end_key();
    while (cursor.peek() == ']') {
        cursor.advance();
    }
    return header;
}

// How many levels a header opens: one per key, and one more for each key that names an array of tables (the
// array, then its latest table), among them the header's own last key when it opens one. `arrays` holds the
// paths of the arrays of tables opened so far; the header's own is added.
std::size_t header_depth(const Header& header, std::unordered_set<std::string>& arrays)
{
    std::size_t depth = 0;
    for (std::size_t i = 0; i < header.paths.size(); ++i) {
        const bool opens_array = header.array_of_tables && i + 1 == header.paths.size();
        depth += opens_array || arrays.contains(header.paths[i]) ? 2 : 1;
    }
    if (header.array_of_tables && !header.paths.empty()) {
        arrays.insert(header.paths.back());
    }
    return depth;
}

}  // namespace

// It follows strings and comments as TOML does, so brackets, braces and dots inside them never count; a dot in a
// value (a float, a date) is no key separator either.
Status check_nesting(std::string_view text)
{
    enum class Open : std::uint8_t { Array, InlineTable };
    struct Level {
        Open kind;
        std::size_t depth;
    };
    Cursor cursor{text};
    if (text.starts_with("\xEF\xBB\xBF")) {
        cursor.at = 3;  // a byte order mark, which the reader skips too
    }
    std::vector<Level> open;                 // arrays and inline tables of the value being read, innermost last
    std::size_t table_depth = 0;             // levels of the current table header
    std::unordered_set<std::string> arrays;  // paths of the arrays of tables opened by headers
    bool in_key = true;                      // reading a key (or waiting for one), not a value
    std::size_t key_depth = 0;               // levels of the key read so far
    std::size_t value_depth = 0;             // levels at which the value being read sits
    const auto container_depth = [&] { return open.empty() ? table_depth : open.back().depth; };
    const auto too_deep = [&](std::size_t depth) -> Status {
        if (depth <= max_config_nesting) {
            return {};
        }
        return fail("the document nests deeper than the limit of " + std::to_string(max_config_nesting)
            + " levels at line " + std::to_string(cursor.line));
    };

    while (!cursor.done()) {
        const char c = cursor.peek();
        if (c == '#') {
            skip_comment(cursor);
            continue;
        }
        if (c == '"' || c == '\'') {
            skip_string(cursor);
            key_depth = in_key ? std::max<std::size_t>(key_depth, 1) : key_depth;
            continue;
        }
        if (c == '\n' && open.empty()) {
            in_key = true;
            key_depth = 0;
        } else if (in_key) {
            if (c == '[' && open.empty() && key_depth == 0) {
                table_depth = header_depth(read_header(cursor), arrays);
                if (const Status checked = too_deep(table_depth); !checked) {
                    return checked;
                }
                continue;
            }
            if (c == '=') {
                in_key = false;
                value_depth = container_depth() + key_depth;
                key_depth = 0;
            } else if (c == '}' && !open.empty() && open.back().kind == Open::InlineTable) {
                open.pop_back();
                in_key = false;
                value_depth = container_depth();
            } else if (c == '.') {
                ++key_depth;
            } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
                key_depth = std::max<std::size_t>(key_depth, 1);
            }
            if (const Status checked = too_deep(container_depth() + key_depth); !checked) {
                return checked;
            }
        } else if (c == '[' || c == '{') {
            // An array's elements sit one level below it; an inline table is the level its key names, and
            // each key inside counts its own level, as under a header.
            value_depth += c == '[' ? 1 : 0;
            if (const Status checked = too_deep(value_depth); !checked) {
                return checked;
            }
            open.push_back({c == '[' ? Open::Array : Open::InlineTable, value_depth});
            in_key = c == '{';
        } else if ((c == ']' && !open.empty() && open.back().kind == Open::Array)
            || (c == '}' && !open.empty() && open.back().kind == Open::InlineTable)) {
            open.pop_back();
            value_depth = container_depth();
        } else if (c == ',' && !open.empty()) {
            in_key = open.back().kind == Open::InlineTable;
            value_depth = open.back().depth;
        }
        cursor.advance();
    }
    return {};
}

}  // namespace vindrel
