/*
 * Pins the exact bytes written for JSON strings, compact text and indented text. Tables pair a
 * value with its expected output, and a last test gives both writers deeply nested arrays. Numbers
 * keep their kind: integers have no fraction, floats show a fraction or an exponent, and NaN and
 * infinities, which JSON cannot express, become null.
 */
#include "core/json_text.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace vindrel {
namespace {

TEST(JsonText, EscapesStringsByTheWireRules)
{
    // The NUL row builds its string from a count, since a string made from a plain literal would
    // end at the zero byte.
    struct Case {
        const char* name;
        std::string text;
        const char* expected;
    } const cases[] = {
        {"plain", "abc", R"("abc")"},
        {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
        {"letter escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {"other controls as lower-case hex", std::string("\x01\x1f\x0b", 3), R"("\u0001\u001f\u000b")"},
        {"NUL", std::string(1, '\0'), R"("\u0000")"},
        {"slash and DEL stay", "a/b\x7f", "\"a/b\x7f\""},
        {"non-ASCII stays UTF-8", "caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},
        {"empty", "", R"("")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The text already in the buffer must survive, which shows that the function appends and
        // does not overwrite.
        std::string out = "x";
        append_json_string(out, c.text);
        EXPECT_EQ(out, std::string("x") + c.expected);
    }
}

TEST(JsonText, WritesCompactText)
{
    // The largest unsigned value has no exact double: on a detour through floating point it would
    // come out as 18446744073709551616. Keys sort by byte value, so "B" (0x42) comes before "a"
    // (0x61).
    struct Case {
        const char* name;
        Json value;
        const char* expected;
    } const cases[] = {
        {"null", nullptr, "null"},
        {"booleans", Json::array({true, false}), "[true,false]"},
        {"integer stays integer", 1, "1"},
        {"negative integer", -5, "-5"},
        {"largest unsigned", std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
        {"smallest signed", std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        {"integral float keeps a fraction", 2.0, "2.0"},
        {"float at 64-bit width", 0.1, "0.1"},
        {"small float takes exponent", 1e-7, "1e-7"},
        {"NaN", std::nan(""), "null"},
        {"infinity", -std::numeric_limits<double>::infinity(), "null"},
        {"string", "a\"b", R"("a\"b")"},
        {"empty object", Json::object(), "{}"},
        {"empty array", Json::array(), "[]"},
        {"keys in byte order", Json{{"b", 1}, {"a", Json::array({1, Json::object(), Json::array()})}, {"B", nullptr}},
            R"({"B":null,"a":[1,{},[]],"b":1})"},
        {"escaped key", Json{{"k\n", "v"}}, R"({"k\n":"v"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(write_compact(c.value), c.expected);
    }
}

TEST(JsonText, WritesIndentedText)
{
    // Each level adds two blanks, and an empty container stays in one piece at whatever depth it
    // stands.
    struct Case {
        const char* name;
        Json value;
        const char* expected;
    } const cases[] = {
        {"empty object on one piece", Json::object(), "{}"},
        {"empty array on one piece", Json::array(), "[]"},
        {"integer", 1, "1"},
        {"float", 2.0, "2.0"},
        {"string", "a\nb", R"("a\nb")"},
        {"object of two members", Json{{"ok", true}, {"id", 7}}, "{\n  \"id\": 7,\n  \"ok\": true\n}"},
        {"nested", Json{{"a", Json::array({1, Json{{"b", Json::array()}}})}, {"c", Json::object()}},
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    {\n"
            "      \"b\": []\n"
            "    }\n"
            "  ],\n"
            "  \"c\": {}\n"
            "}"},
        {"array of arrays", Json::array({Json::array({1}), Json::array({2.5, "x"})}),
            "[\n  [\n    1\n  ],\n  [\n    2.5,\n    \"x\"\n  ]\n]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(write_indented(c.value), c.expected);
    }
}

// Builds from the inside out: the innermost empty array is wrapped depth - 1 times, so building
// needs no recursion. A depth of 0 gives the same single array as 1.
Json nested_arrays(std::size_t depth)
{
    Json value = Json::array();
    for (std::size_t i = 1; i < depth; ++i) {
        Json outer = Json::array();
        // Moving keeps each step cheap. A copy would walk the whole nest built so far, and the
        // total cost would grow with the square of the depth.
        outer.push_back(std::move(value));
        value = std::move(outer);
    }
    return value;
}

TEST(JsonText, WritesNestingFarDeeperThanTheCallStackAllows)
{
    const std::size_t depth = 200000;
    const Json deep = nested_arrays(depth);
    EXPECT_EQ(write_compact(deep), std::string(depth, '[') + std::string(depth, ']'));

    // Far fewer levels here, because the blanks grow with the square of the depth: 3000 levels
    // already give about 18 million characters.
    const std::string indented = write_indented(nested_arrays(3000));
    EXPECT_TRUE(indented.starts_with("[\n  [\n    [\n"));
    EXPECT_TRUE(indented.ends_with("\n    ]\n  ]\n]"));
}

}  // namespace
}  // namespace vindrel
