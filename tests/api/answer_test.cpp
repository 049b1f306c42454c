#include "api/answer.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json_text.hpp"

namespace vindrel {
namespace {

std::string nested(std::size_t depth, std::string_view inner = "")
{
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(Answer, ParsesExactlyOneJsonValueOrKeepsTheText)
{
    struct Case {
        const char* name;
        std::string body;
        Json expected;
    } const cases[] = {
        {"object", R"({"id":7,"ok":true})", Json{{"id", 7}, {"ok", true}}},
        {"surrounded by white space", " \r\n\t{\"id\":7} \n", Json{{"id", 7}}},
        {"scalar", "42", 42},
        {"JSON string", R"("hi")", "hi"},
        {"followed by text", R"({"id":7} x)", R"({"id":7} x)"},
        {"two values", "1 2", "1 2"},
        {"empty", "", ""},
        {"only white space", " \n", " \n"},
        {"plain text", "oops", "oops"},
        {"byte order mark is not white space", "\xEF\xBB\xBF{}", "\xEF\xBB\xBF{}"},
        {"form feed is not white space", "\f1", "\f1"},
        {"comment", "1 // c", "1 // c"},
        {"trailing comma", "[1,]", "[1,]"},
        {"lone surrogate escape", R"("\ud800")", R"("\ud800")"},
        {"invalid UTF-8 replaced", "ab\xFF" "cd\xC3", "ab\xEF\xBF\xBD" "cd\xEF\xBF\xBD"},
        {"invalid UTF-8 inside a JSON string", "\"a\xFF\"", "a\xEF\xBF\xBD"},
        {"nesting of 128", nested(128, "1"), Json::parse(nested(128, "1"))},
        {"nesting of 129", nested(129), nested(129)},
        {"object nesting of 129", std::string(128, '[') + "{\"a\":1}" + std::string(128, ']'),
            std::string(128, '[') + "{\"a\":1}" + std::string(128, ']')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_answer(c.body), c.expected);
    }
}

TEST(Answer, KeepsNumberKindsKeyOrderAndTheLastDuplicate)
{
    const Json answer = parse_answer(
        R"({"b":1,"a":-2,"u":18446744073709551615,"big":18446744073709551616,"f":1.0,"e":1e2,"a":{"x":[3]}})");
    EXPECT_EQ(write_compact(answer), R"({"a":{"x":[3]},"b":1,"big":1.8446744073709552e+19,"e":100.0,"f":1.0,)"
                                     R"("u":18446744073709551615})");
    EXPECT_TRUE(answer.at("b").is_number_unsigned());
    EXPECT_TRUE(answer.at("u").is_number_unsigned());
    EXPECT_TRUE(answer.at("big").is_number_float());
    EXPECT_TRUE(answer.at("f").is_number_float());
    EXPECT_TRUE(parse_answer("-2").is_number_integer());
    EXPECT_EQ(parse_answer("1e999"), "1e999");
}

TEST(Answer, RejectsHostileNestingWithoutExhaustingTheStack)
{
    const std::string arrays = nested(1000000);
    EXPECT_EQ(parse_answer(arrays), arrays);
    std::string objects;
    for (int i = 0; i < 300000; ++i) {
        objects += "{\"a\":";
    }
    EXPECT_EQ(parse_answer(objects), objects);
}

TEST(AnswerReasonPhrase, KnowsExactlyTheRegisteredCodes)
{
    const std::vector<long> known = {100, 101, 102, 103, 200, 201, 202, 203, 204, 205, 206, 207, 208, 226, 300, 301,
        302, 303, 304, 305, 307, 308, 400, 401, 402, 403, 404, 405, 406, 407, 408, 409, 410, 411, 412, 413, 414, 415,
        416, 417, 418, 421, 422, 423, 424, 425, 426, 428, 429, 431, 451, 500, 501, 502, 503, 504, 505, 506, 507, 508,
        510, 511};
    std::vector<long> with_phrase;
    for (long code = -1; code < 1000; ++code) {
        if (reason_phrase(code) != "<unknown status code>") {
            with_phrase.push_back(code);
        }
    }
    EXPECT_EQ(with_phrase, known);
}

TEST(AnswerReasonPhrase, UsesTheRegistryTextsAndTheFourExceptions)
{
    struct Case {
        long code;
        const char* phrase;
    } const cases[] = {
        {200, "OK"},
        {203, "Non Authoritative Information"},
        {226, "IM Used"},
        {302, "Found"},
        {401, "Unauthorized"},
        {404, "Not Found"},
        {407, "Proxy Authentication Required"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {416, "Range Not Satisfiable"},
        {418, "I'm a teapot"},
        {422, "Unprocessable Entity"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {505, "HTTP Version Not Supported"},
        {511, "Network Authentication Required"},
        {306, "<unknown status code>"},
        {419, "<unknown status code>"},
        {599, "<unknown status code>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(reason_phrase(c.code), c.phrase);
    }
}

}  // namespace
}  // namespace vindrel
