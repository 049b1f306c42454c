#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vindrel {

/// Fixed-point text with exactly `decimals` digits after the point, the decimal nearest to the exact
/// value with ties to the even digit; "NaN", "inf" or "-inf" for values that are not finite.
[[nodiscard]] std::string fixed(double value, int decimals);

/// A non-negative rate in short form: below 1000 with no decimals ("980"), else in thousands ("k"), millions
/// ("M") or billions ("G") with one decimal below 100 of the unit and none from there ("9.9k", "152k", "2.0M"),
/// rounded as `fixed` rounds, a value that rounds up to 1000 of a unit shown in the next; others as `fixed`.
[[nodiscard]] std::string short_rate(double value);

/// Shortest decimal text that reads back to the same 32-bit float: an integral value keeps ".0",
/// large and small magnitudes take exponent form such as 1.5e-7 or 2e+20; "null" when not finite.
[[nodiscard]] std::string shortest(float value);

/// Shortest decimal text that reads back to the same 64-bit float, in the form `shortest(float)` uses.
[[nodiscard]] std::string shortest(double value);

/// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

/// Length in bytes of the UTF-8 sequence that starts at `bytes[i]`: a valid character's, or that of the invalid
/// bytes utf8_lossy replaces by one U+FFFD there.
[[nodiscard]] std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i);

/// Whether DEL (0x7F) is written as an escape, as TOML needs, or as itself, as JSON allows.
enum class DeleteChar { Raw, Escaped };

/// Appends `text` in double quotes with the escapes JSON and TOML share: \" and \\, \b \t \n \f \r by
/// letter, other control characters as \u00xx; everything else, non-ASCII included, as it is.
void append_quoted(std::string& out, std::string_view text, DeleteChar del);

/// The text as one line on a terminal shows it: invalid UTF-8 replaced as `utf8_lossy` does, then the backslash
/// and every control character escaped as `append_quoted` escapes them (DEL and U+0080 to U+009F included),
/// with no quotes around it and the double quote as it is.
[[nodiscard]] std::string escape_controls(std::string_view text);

/// Trims Unicode white space from both ends of UTF-8 text.
[[nodiscard]] std::string_view trim_unicode_space(std::string_view text);

/// `count` and its noun as English writes them: `one` for 1, `many` for any other count, as "1 round", "2 rounds".
[[nodiscard]] std::string counted(std::uint64_t count, std::string_view one, std::string_view many);

/// A path as display text, bytes that are not UTF-8 replaced by U+FFFD.
[[nodiscard]] std::string display_path(const std::filesystem::path& path);

/// The texts in order, `separator` between each two.
[[nodiscard]] std::string join(const std::vector<std::string>& texts, std::string_view separator);

}  // namespace vindrel
