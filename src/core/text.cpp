/*
 * Formats numbers and cleans up text for output. The float writers rearrange the digits of
 * `std::to_chars` into plain or exponent notation, and `short_rate` builds on `fixed` to pick a
 * unit. The UTF-8 functions rest on `valid_sequence_length`, which measures either a valid
 * sequence or the invalid bytes to be replaced together. Quoted strings and bare lines share
 * `append_escaped`, whose `Escapes` value selects what is escaped beyond the common set.
 */
#include "core/text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <system_error>

namespace vindrel {
namespace {

// Plain notation for scientific exponents in this range, exponent notation outside it.
constexpr int min_plain_exponent = -5;
// Thus 1e15 is written as 1000000000000000.0 and 1e16 as 1e+16.
constexpr int max_plain_exponent = 15;

// With no precision given, `std::to_chars` yields the fewest digits that read back as the same
// value, so the rest only moves the point and never rounds. The value must be finite, since the
// parsing below expects an exponent.
template <typename Float>
std::string shortest_finite(Float value)
{
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(end - buf));

    // Split "-d.ddde+XX" into sign, significant digits and the exponent of the first digit.
    const bool negative = sci.front() == '-';
    const auto e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(negative ? 1 : 0, e_pos - (negative ? 1 : 0))) {
        if (c != '.') {
            digits += c;
        }
    }
    // `std::from_chars` refuses a leading plus, so that is skipped, while a minus is kept for it
    // to read.
    const std::string_view exponent_text = sci.substr(e_pos + (sci[e_pos + 1] == '+' ? 2 : 1));
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    std::string out = negative ? "-" : "";
    if (exponent < min_plain_exponent || exponent > max_plain_exponent) {
        out += digits.front();
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += exponent < 0 ? "e-" : "e+";
        out += std::to_string(std::abs(exponent));
    } else if (exponent < 0) {
        out += "0.";
        // For 0.0015 the digits are "15" and the exponent is -3, so two zeros go between the point
        // and the digits.
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    } else {
        // The exponent counts the digits after the first, hence the one added. 1234.5 has exponent
        // 3 and splits after four digits; 1200 has only the digits "12", is padded with two zeros
        // and gets ".0", which keeps it recognizable as a float.
        const auto int_digits = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= int_digits) {
            out += digits;
            out.append(int_digits - digits.size(), '0');
            out += ".0";
        } else {
            out.append(digits, 0, int_digits);
            out += '.';
            out.append(digits, int_digits);
        }
    }
    return out;
}

// Length of the UTF-8 sequence starting at `s[i]`, or 0 when it is not a valid sequence there.
// Follows the maximal-subpart rule, so each invalid prefix becomes one replacement character.
std::size_t valid_sequence_length(std::string_view s, std::size_t i, std::size_t& invalid_length)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    invalid_length = 1;
    if (lead < 0x80) {
        return 1;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        // The second byte has a narrower range after some leads: E0 and F0 would otherwise admit
        // overlong forms, ED the surrogates, and F4 code points above U+10FFFF.
        lo = lead == 0xE0 ? 0xA0 : 0x80;
        hi = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        lo = lead == 0xF0 ? 0x90 : 0x80;
        hi = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        const unsigned char bound_lo = k == 1 ? lo : 0x80;
        const unsigned char bound_hi = k == 1 ? hi : 0xBF;
        if (i + k >= s.size() || byte(i + k) < bound_lo || byte(i + k) > bound_hi) {
            // Counts the bytes accepted before the offending one, which is left to be examined
            // afresh. In E2 82 41 the check fails at k = 2, so two bytes are invalid together and
            // the 41 survives as "A".
            invalid_length = k;
            return 0;
        }
    }
    return need + 1;
}

// Decodes the code point at `s[i]` of valid UTF-8 and its length.
char32_t decode(std::string_view s, std::size_t i, std::size_t& length)
{
    std::size_t ignored = 0;
    length = valid_sequence_length(s, i, ignored);
    const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
    switch (length) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

bool is_unicode_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

// What an escape stands for besides the backslash and the C0 controls: the double quote in JSON, DEL as well
// in TOML, and DEL and the C1 controls but not the double quote in a line with no quotes around it.
enum class Escapes : std::uint8_t { Json, Toml, Line };

void append_escaped(std::string& out, std::string_view text, Escapes escapes)
{
    static constexpr char hex_digits[] = "0123456789abcdef";
    const auto append_code = [&out](unsigned char code) {
        out += "\\u00";
        out += hex_digits[code >> 4];
        out += hex_digits[code & 0x0F];
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        // Zero at the end of the text falls outside the range tested below, so a final C2 is
        // copied as it is.
        const unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        switch (c) {
        case '"': out += escapes == Escapes::Line ? "\"" : "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (byte < 0x20 || (byte == 0x7F && escapes != Escapes::Json)) {
                append_code(byte);
            } else if (escapes == Escapes::Line && byte == 0xC2 && next >= 0x80 && next < 0xA0) {
                // U+0080 to U+009F, C2 80 to C2 9F in UTF-8.
                append_code(next);
                // The escape already stands for both bytes of the pair, so the second must not be
                // written again.
                ++i;
            } else {
                out += c;
            }
        }
    }
}

}  // namespace

std::string fixed(double value, int decimals)
{
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    // The largest double has 309 digits before the point, which leaves room for a sign, the point
    // and 201 decimals.
    char buf[512];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    return std::string(buf, end);
}

// Kept apart from the double overload because widening first would expose extra digits: 0.1f gives
// "0.1" here, but 0.10000000149011612 as a double.
std::string shortest(float value)
{
    return std::isfinite(value) ? shortest_finite(value) : "null";
}

std::string shortest(double value)
{
    return std::isfinite(value) ? shortest_finite(value) : "null";
}

std::string utf8_lossy(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t invalid_length = 0;
        if (const auto n = valid_sequence_length(bytes, i, invalid_length); n != 0) {
            out.append(bytes, i, n);
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            // Skips the whole invalid prefix, so it yields one U+FFFD rather than one for each
            // byte.
            i += invalid_length;
        }
    }
    return out;
}

// The result is at least 1 for valid and invalid input alike, so a loop that steps by it always
// advances. `i` must be inside `bytes`.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i)
{
    std::size_t invalid_length = 0;
    const std::size_t length = valid_sequence_length(bytes, i, invalid_length);
    return length != 0 ? length : invalid_length;
}

void append_quoted(std::string& out, std::string_view text, DeleteChar del)
{
    out += '"';
    append_escaped(out, text, del == DeleteChar::Escaped ? Escapes::Toml : Escapes::Json);
    out += '"';
}

std::string escape_controls(std::string_view text)
{
    // Invalid bytes are replaced first, so the escaping sees whole sequences and its test for C2
    // pairs cannot match stray bytes.
    std::string out;
    append_escaped(out, utf8_lossy(text), Escapes::Line);
    return out;
}

std::string_view trim_unicode_space(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t length = 0;
        if (!is_unicode_space(decode(text, begin, length)) || length == 0) {
            break;
        }
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // UTF-8 can't be decoded backwards, so this steps over continuation bytes (10xxxxxx) to
        // the lead byte and decodes from there. The sequence must end exactly at `end` to count as
        // the last character.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        std::size_t length = 0;
        if (!is_unicode_space(decode(text, start, length)) || start + length != end) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string counted(std::uint64_t count, std::string_view one, std::string_view many)
{
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string display_path(const std::filesystem::path& path)
{
    return utf8_lossy(path.native());
}

std::string join(const std::vector<std::string>& texts, std::string_view separator)
{
    std::string out;
    for (const std::string& text : texts) {
        // Compares addresses, not contents, so an empty or repeated string still gets its
        // separator.
        if (&text != texts.data()) {
            out += separator;
        }
        out += text;
    }
    return out;
}

// The unit is chosen from the rounded text rather than the value, so rounding can't produce a
// four-digit figure below the last unit. 999.6 would print as "1000", so it is scaled and becomes
// "1.0k"; 1234 becomes "1.2k". Beyond G there is no further unit, and 5e12 stays "5000G".
std::string short_rate(double value)
{
    if (!std::isfinite(value) || value < 0.0) {
        return fixed(value, 0);
    }
    constexpr std::array<std::string_view, 4> units{"", "k", "M", "G"};
    std::size_t unit = 0;
    double scaled = value;
    // Texts of non-negative values: four whole digits mean 1000 or more, "100.0" is the shortest of five.
    while (unit + 1 < units.size() && fixed(scaled, 0).size() > 3) {
        scaled /= 1000.0;
        ++unit;
    }
    // A decimal is kept while the text remains within four characters: 99,940 gives "99.9k", but
    // 99,960 would round to "100.0" and is written "100k".
    const int decimals = unit > 0 && fixed(scaled, 1).size() < 5 ? 1 : 0;
    return fixed(scaled, decimals) + std::string(units[unit]);
}

}  // namespace vindrel
