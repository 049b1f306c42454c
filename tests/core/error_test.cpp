/*
 * Checks how a chain of messages, outermost first, becomes text. Table rows fill an Error directly
 * and render it either as a report over several lines or joined on one line, so both layouts are
 * pinned to exact strings. The remaining tests cover how fail() puts a message on top of an
 * existing chain and how a system error number turns into a message.
 */
#include "core/error.hpp"

#include <cerrno>
#include <system_error>

#include <gtest/gtest.h>

namespace vindrel {
namespace {

struct RenderCase {
    const char* name;
    std::vector<std::string> chain;
    std::string expected;
};

TEST(RenderChain, FollowsTheReportLayout)
{
    // A single cause is indented by four blanks and has no number. From two causes on each gets an
    // index, and its continuation lines are indented by seven, the width of "    0: ".
    const RenderCase cases[] = {
        {"message only", {"could not serialize default config"}, "could not serialize default config"},
        {"one cause indented by four", {"could not read config at /h/c.toml", "Permission denied (os error 13)"},
            "could not read config at /h/c.toml\n\nCaused by:\n    Permission denied (os error 13)"},
        {"one cause over two lines", {"outer", "first\nsecond"}, "outer\n\nCaused by:\n    first\n    second"},
        {"two causes numbered", {"outer", "middle", "inner"},
            "outer\n\nCaused by:\n    0: middle\n    1: inner"},
        {"numbered continuation lines align with the text", {"outer", "a\nb", "c"},
            "outer\n\nCaused by:\n    0: a\n       b\n    1: c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render_chain(Error{c.chain}), c.expected);
    }
}

TEST(RenderOneLine, JoinsTheChainAndItsLinesOnOneLine)
{
    const RenderCase cases[] = {
        {"message only", {"no native GPU adapter available"}, "no native GPU adapter available"},
        {"causes joined by colons", {"outer", "middle", "inner"}, "outer: middle: inner"},
        {"line breaks and their blanks become one blank", {"request_device failed", "Validation Error\n\nCaused by:\n    bad"},
            "request_device failed: Validation Error Caused by: bad"},
        {"carriage returns and trailing breaks", {"outer", "first \r\nsecond\n"}, "outer: first second"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render_one_line(Error{c.chain}), c.expected);
    }
}

TEST(RenderChain, NumbersWideIndexesRightAligned)
{
    Error error{{"outer"}};
    // Eleven causes give the indexes 0 to 10, the fewest that reach two digits. The index fills
    // five columns: four blanks before 9, three before 10.
    for (int i = 0; i < 11; ++i) {
        error.chain.push_back("cause " + std::to_string(i));
    }
    const std::string text = render_chain(error);
    EXPECT_NE(text.find("\n    9: cause 9\n   10: cause 10"), std::string::npos) << text;
}

TEST(Fail, PutsTheNewMessageOutermost)
{
    const Result<int> inner = fail("inner");
    const Result<int> outer = fail("outer", inner.error());
    ASSERT_FALSE(outer);
    EXPECT_EQ(outer.error().message(), "outer");
    EXPECT_EQ(outer.error().chain, (std::vector<std::string>{"outer", "inner"}));
}

TEST(OsErrorText, GivesTheSystemsTextAndTheNumber)
{
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    // An errc converts to an error_code whose value is the errno itself, here EACCES, which is 13
    // on Linux.
    EXPECT_EQ(os_error_text(std::make_error_code(std::errc::permission_denied)), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace vindrel
