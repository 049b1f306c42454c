/*
 * Checks helpers that turn numbers, arbitrary bytes, paths and short lists into text, mostly by
 * tables of exact strings. The tests on bytes belong together: utf8_sequence_length() must step
 * over just the bytes that utf8_lossy() turns into one U+FFFD, and escape_controls() shows the
 * same replacement for bytes that are not UTF-8. Expected strings spell non-ASCII characters as
 * hex bytes, so they do not depend on the encoding of the source.
 */
#include "core/text.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace vindrel {
namespace {

TEST(Fixed, RoundsTheExactValueWithTiesToEven)
{
    // Rounding looks at the exact binary value. 73.25 and 0.125 are exact in binary and so true
    // ties, which go to the even digit: 73.2 and 0.12. Float32 values are widened first, so the
    // function sees about -0.400000006 for -0.4F.
    struct Case {
        const char* name;
        double value;
        int decimals;
        const char* expected;
    } const cases[] = {
        {"floor of elapsed", 0.000001, 4, "0.0000"},
        {"rounds up", 1.23456, 4, "1.2346"},
        {"integral", 2.0, 4, "2.0000"},
        {"negative float32", static_cast<double>(-0.4F), 4, "-0.4000"},
        {"float32 pnl", static_cast<double>(52.465237F), 4, "52.4652"},
        {"exact tie to even", 73.25, 1, "73.2"},
        {"exact tie at two decimals", 0.125, 2, "0.12"},
        {"float32 73.4 above tie", static_cast<double>(73.4F), 1, "73.4"},
        {"large score", 8192000000.0, 3, "8192000000.000"},
        {"hundred", 100.0, 2, "100.00"},
        {"zero", 0.0, 2, "0.00"},
        {"NaN", std::nan(""), 4, "NaN"},
        {"infinity", std::numeric_limits<double>::infinity(), 4, "inf"},
        {"negative infinity", -std::numeric_limits<double>::infinity(), 3, "-inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fixed(c.value, c.decimals), c.expected);
    }
}

TEST(ShortRate, ScalesToTheUnitThatKeepsThreeDigits)
{
    // The unit is chosen after rounding: 999.5 would round to 1000 and so becomes 1.0k. One
    // decimal is shown while the scaled number stays below 100, so 9876 gives 9.9k, but 99960
    // would read 100.0k and becomes 100k. No unit follows G, hence 7500G.
    struct Case {
        double value;
        const char* text;
    } const cases[] = {
        {0.0, "0"}, {980.4, "980"}, {999.5, "1.0k"}, {9876.0, "9.9k"}, {99'960.0, "100k"}, {152'345.0, "152k"},
        {999'600.0, "1.0M"}, {2'012'345.0, "2.0M"}, {35'500'000.0, "35.5M"}, {7.5e12, "7500G"},
        {-3.0, "-3"}, {std::numeric_limits<double>::infinity(), "inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(short_rate(c.value), c.text);
    }
}

TEST(Shortest, WritesFloat32AtItsOwnWidth)
{
    // The float overload needs only the digits that identify a float32. Widened to double first,
    // 0.1F would come out as 0.10000000149011612.
    struct Case {
        const char* name;
        float value;
        const char* expected;
    } const cases[] = {
        {"tenth", 0.1F, "0.1"},
        {"integral keeps a fraction", 12.0F, "12.0"},
        {"zero", 0.0F, "0.0"},
        {"negative", -2.5F, "-2.5"},
        {"bar 0 close", 100.12304F, "100.12304"},
        {"small takes exponent", 1.5e-7F, "1.5e-7"},
        {"large takes exponent", 2e20F, "2e+20"},
        {"hundred thousand stays plain", 100000.0F, "100000.0"},
        {"NaN", std::nanf(""), "null"},
        {"infinity", std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shortest(c.value), c.expected);
    }
}

TEST(Shortest, WritesFloat64Shortest)
{
    EXPECT_EQ(shortest(0.1), "0.1");
    EXPECT_EQ(shortest(2.0), "2.0");
    EXPECT_EQ(shortest(8192000000.0), "8192000000.0");
    // The change to an exponent lies between this value and the next: 0.00001 stays plain,
    // 0.000001 becomes 1e-6.
    EXPECT_EQ(shortest(0.00001), "0.00001");
    EXPECT_EQ(shortest(0.000001), "1e-6");
    EXPECT_EQ(shortest(1e-7), "1e-7");
    EXPECT_EQ(shortest(-1.25e300), "-1.25e+300");
    EXPECT_EQ(shortest(-std::numeric_limits<double>::infinity()), "null");
}

TEST(Utf8Lossy, ReplacesEachInvalidSequence)
{
    // One replacement covers the longest start of a valid sequence, or else a single byte. E2 82
    // is a character cut short and gives one. C0 can start nothing and AF is a lone continuation
    // byte, so they give two. ED may not be followed by A0, so the surrogate gives three.
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    } const cases[] = {
        {"valid text unchanged", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"lone continuation byte", "a\x80z", "a\xEF\xBF\xBDz"},
        {"truncated sequence is one replacement", "a\xE2\x82", "a\xEF\xBF\xBD"},
        {"overlong encoding", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"latin-1 byte", "\xFF", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8_lossy(c.bytes), c.expected);
    }
}

TEST(Utf8SequenceLength, StepsOverWhatUtf8LossyTakesAsOne)
{
    const std::string replacement = "\xEF\xBF\xBD";
    // A literal is split where the character after a hex escape is itself a hex digit, as in
    // "\xC3\xA9" "a"; the escape would otherwise take in the "a".
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t length;
        bool valid;
    } const cases[] = {
        {"ASCII", "a\xC3\xA9", 1, true},
        {"two bytes", "\xC3\xA9" "a", 2, true},
        {"three bytes", "\xE2\x82\xAC", 3, true},
        {"four bytes", "\xF0\x9F\x98\x80", 4, true},
        {"lone continuation", "\x80\x80", 1, false},
        {"truncated three-byte character", "\xE2\x82" "a", 2, false},
        {"overlong lead", "\xC0\xAF", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8_sequence_length(c.bytes, 0), c.length);
        // Ties the two functions together: the bytes stepped over must convert to themselves or to
        // exactly one replacement. In the truncated row these are E2 82, without the "a" that
        // follows.
        const std::string first = c.bytes.substr(0, c.length);
        EXPECT_EQ(utf8_lossy(first), c.valid ? first : replacement);
    }
}

TEST(EscapeControls, EscapesEveryControlCharacterAndTheBackslashOnly)
{
    // C1 controls are U+0080 to U+009F, in UTF-8 the byte C2 followed by 80 to 9F. C2 A0, the
    // no-break space, lies just past them and stays. A bare 9B is not the control character but an
    // invalid byte, so it is replaced and not escaped.
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    } const cases[] = {
        {"plain text and its quotes stay", "Radeon \"RX\" 7600", "Radeon \"RX\" 7600"},
        {"a line feed cannot start a line", "x\nrunning: yes, pid 1", "x\\nrunning: yes, pid 1"},
        {"escape, bell, carriage return", "\x1b[2J\a\r", "\\u001b[2J\\u0007\\r"},
        {"NUL", std::string("a\0b", 3), "a\\u0000b"},
        {"DEL", "\x7f", "\\u007f"},
        {"C1 controls, the first, NEL, CSI and the last", "\xC2\x80\xC2\x85\xC2\x9B" "31m\xC2\x9F",
            "\\u0080\\u0085\\u009b31m\\u009f"},
        {"a bare CSI byte is no UTF-8", "\x9B" "31m", "\xEF\xBF\xBD" "31m"},
        {"the backslash, so that an escape is never ambiguous", "a\\u0007", "a\\\\u0007"},
        {"no-break space and other non-ASCII stay", "\xC2\xA0" "caf\xC3\xA9", "\xC2\xA0" "caf\xC3\xA9"},
        {"a C2 at the end", "a\xC2", "a\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escape_controls(c.text), c.expected);
    }
    // JSON and TOML leave C1 controls as they are, and escape DEL only for TOML.
    for (const auto& [del, expected] : {std::pair{DeleteChar::Raw, "\"\xC2\x85\x7f\""},
             std::pair{DeleteChar::Escaped, "\"\xC2\x85\\u007f\""}}) {
        // A new string for each turn, since append_quoted() adds to what is there, the quotes
        // included.
        std::string out;
        append_quoted(out, "\xC2\x85\x7f", del);
        EXPECT_EQ(out, expected);
    }
}

TEST(TrimUnicodeSpace, TrimsBothEndsOnly)
{
    EXPECT_EQ(trim_unicode_space(" \t token\n"), "token");
    // E3 80 80 is the ideographic space U+3000 and C2 A0 the no-break space. Both take several
    // bytes, so trimming has to recognise whole characters at either end. The blank between the
    // letters stays.
    EXPECT_EQ(trim_unicode_space("\xE3\x80\x80" "a b" "\xC2\xA0"), "a b");
    EXPECT_EQ(trim_unicode_space("   "), "");
    EXPECT_EQ(trim_unicode_space(""), "");
}

TEST(Join, PutsTheSeparatorBetweenEachTwo)
{
    EXPECT_EQ(join({}, ", "), "");
    EXPECT_EQ(join({"a"}, ", "), "a");
    // An empty item keeps its place, so two separators follow each other.
    EXPECT_EQ(join({"a", "", "c"}, ", "), "a, , c");
}

TEST(Counted, TakesTheSingularForOneOnly)
{
    // Zero takes the plural. The caller passes both forms, as "passes" is not "pass" with an s
    // added.
    EXPECT_EQ(counted(0, "pass", "passes"), "0 passes");
    EXPECT_EQ(counted(1, "pass", "passes"), "1 pass");
    EXPECT_EQ(counted(2, "record mismatch", "record mismatches"), "2 record mismatches");
    EXPECT_EQ(counted(1, "record mismatch", "record mismatches"), "1 record mismatch");
}

TEST(DisplayPath, ShowsBytesThatAreNoUtf8AsReplacementCharacters)
{
    EXPECT_EQ(display_path("/tmp/state"), "/tmp/state");
    // A Linux file name may hold bytes in no particular encoding, and FF occurs nowhere in UTF-8.
    // The replacement loses the original byte, so the result is for display and cannot serve to
    // open the file.
    EXPECT_EQ(display_path("/tmp/\xff/x"), "/tmp/\xEF\xBF\xBD/x");
}

}  // namespace
}  // namespace vindrel
