/*
 * Covers finding, loading, parsing and writing the TOML configuration. Most cases take one
 * complete valid document, change or add a single piece, and hand the text to `parse_config`;
 * those about the file itself write to a temporary directory and call `load_config`. Refusals are
 * recognised by words in the rendered error chain, since a changed document could also fail for an
 * unrelated reason. Small generators build very deep or very long inputs for the nesting and size
 * limits, and the last tests send `to_toml` output back through the parser.
 */
#include "config/config.hpp"

#include <unistd.h>

#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "support/process.hpp"

namespace vindrel {
namespace {

using testing::TempDir;
using testing::write_file;

const std::string full_document = R"([user]
display_name = "ada"

[compute]
workload = "heavy"
strategy = "sma"
interval_sec = 30
max_cpu_pct = 75.5

[api]
endpoint = "https://example.test/submit"
auth_token = "secret"
submit = false
)";

HomeLookup lookup(std::optional<std::string> home, std::optional<std::string> account)
{
    // Both lookups are closures over copies, so the tests touch neither the real environment nor
    // the account database.
    return {[home] { return home; }, [account] { return account; }};
}

TEST(ConfigPath, PrefersHomeThenAccountThenWorkingDirectory)
{
    // An empty HOME counts the same as an unset one; otherwise the path would start at the root
    // directory. With no home at all, the result stays relative to the working directory.
    struct Case {
        const char* name;
        std::optional<std::string> home;
        std::optional<std::string> account;
        std::string expected;
    } const cases[] = {
        {"HOME set", "/home/ada", "/var/ada", "/home/ada/.vindrel/config.toml"},
        {"HOME empty falls back to the account", "", "/var/ada", "/var/ada/.vindrel/config.toml"},
        {"HOME unset falls back to the account", std::nullopt, "/var/ada", "/var/ada/.vindrel/config.toml"},
        {"no home at all is relative", std::nullopt, std::nullopt, "./.vindrel/config.toml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(config_path(lookup(c.home, c.account)).string(), c.expected);
    }
}

TEST(LoadConfig, MissingFileGivesDefaultsAndCreatesNothing)
{
    TempDir dir;
    // The parent directory is missing as well, so the test can tell whether loading creates either
    // of them.
    const auto path = dir.path() / ".vindrel" / "config.toml";
    const auto config = load_config(path);
    ASSERT_TRUE(config) << render_chain(config.error());
    EXPECT_EQ(*config, AppConfig{});
    EXPECT_EQ(config->compute.workload, "medium");
    EXPECT_EQ(config->compute.interval_sec, 60U);
    EXPECT_EQ(config->compute.max_cpu_pct, 50.0F);
    // Only the scheme and the path of the default endpoint are checked, which leaves the host free
    // to change.
    EXPECT_EQ(config->api.endpoint.substr(0, 8), "https://");
    EXPECT_TRUE(config->api.endpoint.ends_with("/api/gpu-vindrel/submit"));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(path.parent_path()));
}

TEST(LoadConfig, ReadsEveryKey)
{
    TempDir dir;
    write_file(dir.path() / "config.toml", full_document);
    const auto config = load_config(dir.path() / "config.toml");
    ASSERT_TRUE(config) << render_chain(config.error());
    // Values such as `heavy` and 30 differ from the defaults `medium` and 60, so a default left in
    // place would be noticed.
    EXPECT_EQ(config->user.display_name, "ada");
    EXPECT_EQ(config->compute.workload, "heavy");
    EXPECT_EQ(config->compute.strategy, "sma");
    EXPECT_EQ(config->compute.interval_sec, 30U);
    // 75.5 has an exact binary form, so comparing floats with == holds here.
    EXPECT_EQ(config->compute.max_cpu_pct, 75.5F);
    EXPECT_EQ(config->api.endpoint, "https://example.test/submit");
    EXPECT_EQ(config->api.auth_token, "secret");
    EXPECT_FALSE(config->api.submit);
}

std::string replace(std::string text, const std::string& from, const std::string& to)
{
    // Only the first occurrence is replaced, so `from` must be specific enough to hit the intended
    // line.
    const auto at = text.find(from);
    // A pattern that no longer occurs in the document is reported here; without this, a case would
    // go on with unchanged text. ASSERT can't be used because it returns without a value, and this
    // function returns a string.
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(ParseConfig, RejectsWhatTheFileMustNotHold)
{
    // `60.0` is refused although it is a whole number, because the type counts and not the value.
    // The row with `user = 1` cuts the text at `[compute]`, since keeping the `[user]` header
    // would define the name twice and give a different error.
    struct Case {
        const char* name;
        std::string text;
        std::string cause_mentions;
    } const cases[] = {
        {"empty file misses user", "", "`user`"},
        {"missing api section", full_document.substr(0, full_document.find("[api]")), "`api`"},
        {"missing key", replace(full_document, "strategy = \"sma\"\n", ""), "`strategy`"},
        {"negative interval", replace(full_document, "interval_sec = 30", "interval_sec = -1"), "interval_sec"},
        {"float interval", replace(full_document, "interval_sec = 30", "interval_sec = 60.0"), "interval_sec"},
        {"string submit", replace(full_document, "submit = false", "submit = \"false\""), "submit"},
        {"integer display name", replace(full_document, "display_name = \"ada\"", "display_name = 7"), "display_name"},
        {"boolean max_cpu_pct", replace(full_document, "max_cpu_pct = 75.5", "max_cpu_pct = true"), "max_cpu_pct"},
        {"section that is no table", "user = 1\n" + full_document.substr(full_document.find("[compute]")), "`user`"},
        {"syntax error names the line", replace(full_document, "workload = \"heavy\"", "workload = "), "line 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto config = parse_config(c.text);
        ASSERT_FALSE(config);
        // The whole chain is searched, because the key or line at fault may be named in a cause
        // below the top message.
        EXPECT_NE(render_chain(config.error()).find(c.cause_mentions), std::string::npos) << render_chain(config.error());
    }
}

TEST(ParseConfig, ReadsTheOptionalGpuTable)
{
    // This is also what the defaults hold, so a table with exclusions alone must leave the choice
    // of adapters at all.
    const AdapterChoice all{.set = AdapterSet::All, .selectors = {}};
    // In the list case four entries shrink to two: `0A` becomes `0a` and `02` becomes `2`, after
    // which each repeat is dropped and the first position kept.
    struct Case {
        const char* name;
        std::string gpu_table;
        GpuConfig expected;
    } const cases[] = {
        {"absent: every hardware adapter, none excluded", "", GpuConfig{}},
        {"an empty table", "[gpu]\n", GpuConfig{}},
        {"best", "[gpu]\nadapters = \"best\"\n", {.adapters = {.set = AdapterSet::Best, .selectors = {}}, .exclude = {}}},
        {"a list, canonical and each once, in its order",
            "[gpu]\nadapters = [\"pci:0000:0A:00.0\", \"2\", \"pci:0000:0a:00.0\", \"02\"]\n",
            {.adapters = {.set = AdapterSet::Listed, .selectors = {"pci:0000:0a:00.0", "2"}}, .exclude = {}}},
        {"exclusions alone", "[gpu]\nexclude = [\"1\", \"1\"]\n", {.adapters = all, .exclude = {"1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto config = parse_config(full_document + c.gpu_table);
        ASSERT_TRUE(config) << render_chain(config.error());
        EXPECT_EQ(config->gpu, c.expected);
    }

    // The words `all` and `best` count only as a bare string, in lower case, and not inside a
    // list. A single selector still needs a list, which must not be empty. Index 0 is refused, and
    // so is a PCI address without its domain.
    const char* refused[] = {
        "adapters = \"ALL\"",
        "adapters = \"1\"",
        "adapters = []",
        "adapters = [1]",
        "adapters = [\"all\"]",
        "adapters = [\"0\"]",
        "adapters = [\"pci:03:00.0\"]",
        "adapters = true",
        "exclude = \"1\"",
        "exclude = [\"best\"]",
    };
    for (const char* line : refused) {
        SCOPED_TRACE(line);
        const auto config = parse_config(full_document + "[gpu]\n" + line + "\n");
        ASSERT_FALSE(config);
        // The key is the text before the first space, so `exclude = "1"` must produce a message
        // that names `gpu.exclude`.
        const std::string key = std::string(line).substr(0, std::string(line).find(' '));
        EXPECT_NE(render_chain(config.error()).find("`gpu." + key + "`: expected"), std::string::npos)
            << render_chain(config.error());
    }
}

TEST(LoadConfig, ExcludesALongListCanonicalEachOnceInItsOrder)
{
    // 50000 distinct indexes in a shuffled order, then each again with a leading zero: near the size limit.
    constexpr std::size_t distinct = 50000;
    std::vector<std::string> expected;
    std::string canonical;
    std::string padded;
    for (std::size_t k = 0; k < distinct; ++k) {
        // 7919 and 50000 share no factor, so k × 7919 mod 50000 takes each value from 0 to 49999
        // once, and adding 1 gives the indexes 1 to 50000. The sequence starts 1, 7920, 15839.
        const std::string index = std::to_string(k * 7919 % distinct + 1);
        expected.push_back(index);
        canonical += "\"" + index + "\", ";
        padded += "\"0" + index + "\", ";
    }
    TempDir dir;
    // The list ends in a comma before the bracket, which TOML allows. Comparing each entry with
    // all those kept so far would take about 2.5 billion steps on this input, so a slow way of
    // dropping repeats shows up as a long run.
    const std::string document = full_document + "[gpu]\nexclude = [" + canonical + padded + "]\n";
    // About 928,000 of the 1,048,576 bytes allowed are used. If the limit were lowered, the test
    // would stop here instead of failing with a misleading load error.
    ASSERT_LE(document.size(), max_config_bytes);
    write_file(dir.path() / "config.toml", document);
    const auto config = load_config(dir.path() / "config.toml");
    ASSERT_TRUE(config) << render_chain(config.error());
    // EXPECT_TRUE around the comparison keeps the long lists out of the failure output.
    EXPECT_TRUE(config->gpu.exclude == expected);
    EXPECT_EQ(config->gpu.exclude.size(), distinct);
}

TEST(ParseConfig, ReadsTheKeysOfWhenToCompute)
{
    // These keys are optional: a document without them loads, with no windows, no computing on
    // battery and a temperature limit of 0.
    const auto absent = parse_config(full_document);
    ASSERT_TRUE(absent) << render_chain(absent.error());
    EXPECT_TRUE(absent->compute.hours.empty());
    EXPECT_FALSE(absent->compute.on_battery);
    EXPECT_EQ(absent->gpu.max_temp_c, 0U);

    // The new keys go directly after `max_cpu_pct`, because they must stand inside `[compute]`; at
    // the end of the document they would fall into `[api]`.
    const auto set = parse_config(replace(full_document, "max_cpu_pct = 75.5",
                                      "max_cpu_pct = 75.5\nhours = [\"22:00-07:00\", \"12:00-24:00\"]\non_battery = true")
        + "[gpu]\nmax_temp_c = 150\n");
    ASSERT_TRUE(set) << render_chain(set.error());
    // Windows are stored as minutes since midnight: 22:00 is 1320 and 07:00 is 420. A window that
    // ends before it begins is kept as written, and 24:00 is valid as an end (1440).
    EXPECT_EQ(set->compute.hours, (std::vector<ComputeWindow>{{22 * 60, 7 * 60}, {12 * 60, 24 * 60}}));
    EXPECT_TRUE(set->compute.on_battery);
    EXPECT_EQ(set->gpu.max_temp_c, 150U);
    // `to_toml` leaves these keys out even when they are set, so a written document does not carry
    // them back.
    const std::string written = to_toml(*set);
    for (const char* optional_key : {"hours", "on_battery", "max_temp_c"}) {
        EXPECT_EQ(written.find(optional_key), std::string::npos) << written;
    }

    // Hours need two digits, minutes stop at 59, and 24:00 can't begin a window. The message
    // quotes the window at fault, even when a valid one stands before it. For the temperature, 151
    // is the first value above the range, and `85.0` is refused for being a float.
    struct Case {
        std::string line;
        std::string message;  // the end of the rendered error
    } const refused[] = {
        {"[compute]\nhours = [\"22:00-7:00\"]", "`compute.hours`: \"22:00-7:00\" is not a window \"HH:MM-HH:MM\" of local time"},
        {"[compute]\nhours = [\"08:00-12:00\", \"24:00-01:00\"]", "`compute.hours`: \"24:00-01:00\" is not a window \"HH:MM-HH:MM\" of local time"},
        {"[compute]\nhours = [\"08:60-12:00\"]", "\"08:60-12:00\" is not a window \"HH:MM-HH:MM\" of local time"},
        {"[compute]\nhours = \"22:00-07:00\"", "`compute.hours`: expected a list of local-time windows \"HH:MM-HH:MM\" such as [\"22:00-07:00\"]"},
        {"[compute]\nhours = [2200]", "`compute.hours`: expected a list of local-time windows \"HH:MM-HH:MM\" such as [\"22:00-07:00\"]"},
        {"[compute]\non_battery = \"yes\"", "`compute.on_battery`: expected a boolean"},
        {"[gpu]\nmax_temp_c = 151", "`gpu.max_temp_c`: expected an integer from 0 to 150"},
        {"[gpu]\nmax_temp_c = -1", "`gpu.max_temp_c`: expected an integer from 0 to 150"},
        {"[gpu]\nmax_temp_c = 85.0", "`gpu.max_temp_c`: expected an integer from 0 to 150"},
    };
    // Rows for `[compute]` lose their first 10 characters, the header and its line feed, since a
    // second `[compute]` header would itself be an error. Rows for `[gpu]` keep theirs and go at
    // the end.
    for (const Case& c : refused) {
        SCOPED_TRACE(c.line);
        // The section's own keys come first, so that the line joins the table it names.
        const std::string text = c.line.starts_with("[compute]")
            ? replace(full_document, "max_cpu_pct = 75.5", "max_cpu_pct = 75.5\n" + c.line.substr(10))
            : full_document + c.line + "\n";
        const auto config = parse_config(text);
        ASSERT_FALSE(config);
        EXPECT_TRUE(render_chain(config.error()).ends_with(c.message)) << render_chain(config.error());
    }
}

TEST(ParseConfig, AcceptsEquivalentForms)
{
    // Unknown names are ignored at the top, as a section and inside a known section. In the second
    // row the inline table and the dotted keys stand before the first header, so they belong to
    // the root and build the same tables as headers would.
    struct Case {
        const char* name;
        std::string text;
    } const cases[] = {
        {"extra keys and sections ignored",
            "top = 1\n" + replace(full_document, "[api]", "[extra]\nx = 2\n\n[api]\nunknown = [1, 2]")},
        {"inline tables and dotted keys",
            "user = { display_name = \"ada\" }\ncompute.workload = \"heavy\"\ncompute.strategy = \"sma\"\n"
            "compute.interval_sec = 30\ncompute.max_cpu_pct = 75.5\n"
            "[api]\nendpoint = \"https://example.test/submit\"\nauth_token = \"secret\"\nsubmit = false\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto config = parse_config(c.text);
        ASSERT_TRUE(config) << render_chain(config.error());
        EXPECT_EQ(config->compute.workload, "heavy");
        EXPECT_EQ(config->api.auth_token, "secret");
    }
}

std::string repeated(const std::string& piece, std::size_t times)
{
    // Zero repeats give an empty string, which the generators below rely on for their smallest
    // inputs.
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// `levels` keys joined by dots: a path that many levels deep.
std::string dotted_key(std::size_t levels)
{
    // `levels` must be at least 1, because the subtraction is unsigned and 0 would wrap to a huge
    // count. Three levels give `a.a.a`.
    return repeated("a.", levels - 1) + "a";
}

const std::string too_deep = "the document nests deeper than the limit of 128 levels";

// Headers that open arrays of tables, each inside the latest table of the one before: [[a]], [[a.a]], ...
std::string chained_arrays_of_tables(std::size_t arrays)
{
    std::string text;
    for (std::size_t i = 1; i <= arrays; ++i) {
        text += "[[" + dotted_key(i) + "]]\n";
    }
    return text;
}

// Inline tables `levels` keys deep: x = {a = {a = 1}} is three.
std::string inline_tables(std::size_t levels)
{
    // The key `x` is the first level and each `{a = ` adds one, hence the `levels - 1`.
    return "x = " + repeated("{a = ", levels - 1) + "1" + repeated("}", levels - 1) + "\n";
}

TEST(ParseConfig, RefusesNestingBeyondTheLimit)
{
    // A level is a key, an array or an inline table's key, wherever it stands. `x = ` with 127
    // brackets makes 1 + 127 = 128 and is allowed; one more bracket is refused.
    const std::size_t limit = max_config_nesting;
    const std::string deep_key = dotted_key(100000) + " = 1\n";
    // A header's depth carries over to the keys below it: 128 levels plus `k` make 129, reported
    // at the key's line. In the row with `.b.c.d`, 63 chained arrays give 126 levels and three
    // more keys lead to 129. The last rows put the deep part after a string or comment: if its end
    // were misjudged, the deep part would be missed, or closing brackets within it would lower the
    // count.
    struct Case {
        const char* name;
        std::string text;
        std::string cause_mentions;
    } const cases[] = {
        {"table header of 50000 keys", "[" + dotted_key(50000) + "]\n", too_deep + " at line 1"},
        {"array-of-tables header of 50000 keys", "[[" + dotted_key(50000) + "]]\n", too_deep},
        {"dotted key 100000 levels deep", full_document + deep_key, too_deep + " at line 14"},
        {"arrays nested 100000 deep", "x = " + repeated("[", 100000) + repeated("]", 100000) + "\n", too_deep},
        {"inline tables nested 100000 deep", "x = " + repeated("{a = ", 100000) + "1" + repeated("}", 100000) + "\n",
            too_deep},
        {"dotted key inside an inline table", "x = { " + dotted_key(100000) + " = 1 }\n", too_deep},
        {"arrays of inline tables", "x = " + repeated("[{a = ", 50000) + "1" + repeated("}]", 50000) + "\n", too_deep},
        {"a dotted key one level past the limit", dotted_key(limit + 1) + " = 1\n", too_deep},
        {"arrays one level past the limit", "x = " + repeated("[", limit) + repeated("]", limit) + "\n", too_deep},
        {"inline tables one level past the limit", inline_tables(limit + 1), too_deep},
        {"arrays of tables chained past the limit", chained_arrays_of_tables(limit / 2 + 1), too_deep + " at line 65"},
        {"a key under arrays of tables chained to the limit", chained_arrays_of_tables(limit / 2) + "k = 1\n",
            too_deep + " at line 65"},
        {"a table inside chained arrays of tables past the limit",
            chained_arrays_of_tables(limit / 2 - 1) + "[" + dotted_key(limit / 2 - 1) + ".b.c.d]\n", too_deep},
        {"a key under a header at the limit", "[" + dotted_key(limit) + "]\nk = 1\n", too_deep + " at line 2"},
        {"a key under a header after a byte order mark", "\xEF\xBB\xBF[" + dotted_key(limit) + "]\nk = 1\n",
            too_deep + " at line 2"},
        {"after a multi-line string ending in an escaped backslash", R"(s = """a\\""")" "\n" + deep_key,
            too_deep + " at line 2"},
        {"after a multi-line literal string ending in a backslash", R"(s = '''a\''')" "\n" + deep_key,
            too_deep + " at line 2"},
        {"after a multi-line string ending in quotes", R"(s = """a""""")" "\n" + deep_key, too_deep + " at line 2"},
        {"after a comment holding quotes", R"(# """ ''' " ')" "\n" + deep_key, too_deep + " at line 2"},
        {"arrays after strings holding closing brackets", R"(x = ["]]]", ']]]', )" + repeated("[", limit - 1) + "\n",
            too_deep},
        {"an inline table after strings holding closing braces",
            R"(x = { s = "}}}", t = '}}}', )" + dotted_key(limit) + " = 1 }\n", too_deep},
    };
    // Two endings need care. In `"""a\\"""` the backslash is itself escaped, so the quotes after
    // it do close the string, and in a literal string a backslash escapes nothing. Of five quotes
    // in a row at the end of a multi-line string, the first two are content.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Inputs of up to 100000 levels must be turned down before anything descends into them
        // level by level, as that could exhaust the stack.
        const auto config = parse_config(c.text);
        ASSERT_FALSE(config);
        // Most of these texts also lack the required sections, and some never close their
        // brackets, so failing is not enough. The message must show that depth was the reason.
        EXPECT_NE(render_chain(config.error()).find(c.cause_mentions), std::string::npos) << render_chain(config.error());
    }
}

TEST(ParseConfig, DotsBracketsAndBracesOutsideKeysNeverCountAsNesting)
{
    const std::size_t limit = max_config_nesting;
    // The dotted part alone would make 1000 levels if it were counted, and the brackets and braces
    // after it would upset any count that failed to skip strings and comments.
    const std::string deep_text = dotted_key(1000) + " [[[[ {{{{ ]]]] }}}}";
    // The rows at the limit come to exactly 128. An array holding inline tables counts `x`, the
    // bracket and 126 braces; under a header of 125 keys, `k` and two arrays add three. Neighbours
    // such as `[1], [2]` share a level and do not add up.
    struct Case {
        const char* name;
        std::string text;
    } const cases[] = {
        {"a basic string", "s = \"" + deep_text + " \\\\ \\\"\"\n"},
        {"a literal string", "s = '" + deep_text + " \\'\n"},
        {"a multi-line basic string", "s = \"\"\"\n[" + deep_text + "]\n" + deep_text + " = 1\n\\\"\"\"\"\"\"\n"},
        {"a multi-line literal string", "s = '''\n[" + deep_text + "]\n" + deep_text + " = 1\n'''\n"},
        {"a comment", "# " + deep_text + "\n"},
        {"a comment after a value", "n = 1 # " + deep_text + "\n"},
        {"floats and dates in an array", "v = [" + repeated("1.5, ", 1000) + "1979-05-27T07:32:00.999Z]\n"},
        {"an array over lines with comments", "v = [ # [[[[ " + deep_text + "\n  1.5, # ]]]]\n  2.5,\n]\n"},
        {"a quoted key holding dots", "\"" + deep_text + "\" = 1\n"},
        {"a header with a quoted key holding dots", "[\"" + deep_text + "\"]\nk = 1\n"},
        {"strings in an inline table", "t = { s = \"}}}}\", u = [ \"]]]]\", '{{{{' ], v = {} }\n"},
        {"a dotted key at the limit", dotted_key(limit) + " = 1\n"},
        {"arrays at the limit", "x = " + repeated("[", limit - 1) + repeated("]", limit - 1) + "\n"},
        {"inline tables at the limit", inline_tables(limit)},
        {"inline tables in an array at the limit", "x = [" + repeated("{a = ", limit - 2) + "1" + repeated("}", limit - 2) + "]\n"},
        {"arrays of tables chained to the limit", chained_arrays_of_tables(limit / 2)},
        {"a header at the limit", "[" + dotted_key(limit) + "]\n"},
        {"a header at the limit after a byte order mark", "\xEF\xBB\xBF[" + dotted_key(limit) + "]\n"},
        {"arrays under a header up to the limit", "[" + dotted_key(limit - 3) + "]\nk = [[1], [2]]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // At the top, before the first header, where the extra text nests no deeper than it shows.
        const auto config = parse_config(c.text + full_document);
        ASSERT_TRUE(config) << render_chain(config.error());
        // The token comes from the end of the document, so reading it proves that the extra text
        // swallowed nothing that follows.
        EXPECT_EQ(config->api.auth_token, "secret");
    }
}

TEST(ParseConfig, ConvertsNumbersOfMaxCpuPct)
{
    // An integer is accepted where a float is expected. A value beyond the float range becomes
    // infinity rather than an error, and a negative one passes, so parsing applies no bounds to
    // this key.
    struct Case {
        const char* name;
        const char* value;
        float expected;
    } const cases[] = {
        {"integer", "75", 75.0F},
        {"zero interval style integer", "0", 0.0F},
        {"nearest float", "0.1", 0.1F},
        {"beyond float range", "1e300", std::numeric_limits<float>::infinity()},
        {"negative", "-5.0", -5.0F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto config = parse_config(replace(full_document, "max_cpu_pct = 75.5", std::string("max_cpu_pct = ") + c.value));
        ASSERT_TRUE(config) << render_chain(config.error());
        EXPECT_EQ(config->compute.max_cpu_pct, c.expected);
    }
    // Zero is a valid interval; only negative numbers fall outside the type.
    const auto zero_interval = parse_config(replace(full_document, "interval_sec = 30", "interval_sec = 0"));
    ASSERT_TRUE(zero_interval);
    EXPECT_EQ(zero_interval->compute.interval_sec, 0U);
}

TEST(LoadConfig, ReportsFileProblemsWithThePath)
{
    TempDir dir;
    const auto path = dir.path() / "config.toml";
    // The rows share one path and run in order, each `prepare` first clearing what the one before
    // it left. The UTF-16 text needs its length, 14, given explicitly, because its zero bytes
    // would otherwise end the string early. Bytes that aren't UTF-8 count as a failure to read,
    // not as bad TOML.
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string message;
    } const cases[] = {
        {"UTF-16 text", [&] { write_file(path, std::string("\xFF\xFE[\0u\0s\0e\0r\0]\0", 14)); },
            "could not read config at " + path.string()},
        {"a directory in its place",
            [&] {
                std::filesystem::remove(path);
                std::filesystem::create_directories(path);
            },
            "could not read config at " + path.string()},
        {"malformed TOML",
            [&] {
                std::filesystem::remove_all(path);
                write_file(path, "[user\n");
            },
            "invalid config TOML at " + path.string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        const auto config = load_config(path);
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error().message(), c.message);
        // The top message names the path, and at least one cause must follow to say what went
        // wrong.
        EXPECT_GE(config.error().chain.size(), 2U);
    }
}

TEST(LoadConfig, ReadsOnlyARegularFileOfBoundedSize)
{
    TempDir dir;
    const auto path = dir.path() / "config.toml";
    // A comment pads the document to exactly `bytes`.
    const auto padded_document = [](std::size_t bytes) {
        // The 2 stands for the `#` and the line feed around the filler, so the total is exactly
        // `bytes`. The size asked for must therefore be larger than the document itself.
        const std::size_t filler = bytes - full_document.size() - 2;
        return "#" + std::string(filler, 'x') + "\n" + full_document;
    };
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string cause;
    } const cases[] = {
        {"a link to a device", [&] { std::filesystem::create_symlink("/dev/null", path); }, "not a regular file"},
        {"a link to a directory", [&] { std::filesystem::create_symlink(dir.path(), path); }, "not a regular file"},
        {"one byte over the limit", [&] { write_file(path, padded_document(max_config_bytes + 1)); },
            "the file is larger than the limit of 1048576 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This deletes the link itself and leaves its target alone. It has to come before
        // `prepare`, since a link can't be created over an existing name and a write would follow
        // the old link.
        std::filesystem::remove(path);
        c.prepare();
        const auto config = load_config(path);
        ASSERT_FALSE(config);
        EXPECT_EQ(render_chain(config.error()),
            "could not read config at " + path.string() + "\n\nCaused by:\n    " + c.cause);
    }

    std::filesystem::remove(path);
    // Exactly at the limit the file loads, while one byte more is refused above, so the bound is
    // inclusive.
    write_file(dir.path() / "target.toml", padded_document(max_config_bytes));
    // The target is relative and resolves against the link's own directory. A link to a regular
    // file is accepted; what counts is the kind of file it leads to.
    std::filesystem::create_symlink("target.toml", path);
    const auto at_the_limit = load_config(path);
    ASSERT_TRUE(at_the_limit) << render_chain(at_the_limit.error());
    EXPECT_EQ(at_the_limit->user.display_name, "ada");
}

TEST(LoadConfig, UnreadableFileIsAnError)
{
    // Root isn't held back by permission bits, so the load would succeed and the test would fail
    // for no fault of the loader.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "skipped: root reads files whatever their mode";
    }
    TempDir dir;
    const auto path = dir.path() / "config.toml";
    write_file(path, full_document);
    std::filesystem::permissions(path, std::filesystem::perms::none);
    const auto config = load_config(path);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message(), "could not read config at " + path.string());
}

TEST(ToToml, WritesTheDefaultDocument)
{
    // The percentage is written as `50.0`, with its point, so it stays a TOML float. No `[gpu]`
    // table appears.
    const std::string expected = "[user]\ndisplay_name = \"native-anonymous\"\n\n"
                                 "[compute]\nworkload = \"medium\"\nstrategy = \"sma\"\ninterval_sec = 60\nmax_cpu_pct = 50.0\n\n"
                                 "[api]\nendpoint = \""
        + ApiConfig::default_endpoint() + "\"\nauth_token = \"\"\nsubmit = true\n";
    EXPECT_EQ(to_toml(AppConfig{}), expected);
}

TEST(ToToml, LoadsBackToAnEqualRecord)
{
    AppConfig config;
    // A quote, a backslash, a tab, a line feed, the control byte 01 and DEL must all be escaped to
    // survive in a TOML string, while the two bytes of é must come through unchanged.
    config.user.display_name = "quote \" back\\slash tab\t nl\n ctl\x01 del\x7F caf\xC3\xA9";
    // 0.1 has no exact binary form, so enough digits must be written for the nearest float to be
    // the same one again.
    config.compute.max_cpu_pct = 0.1F;
    // This is 2^63 - 1, the largest value a signed 64-bit TOML integer can hold.
    config.compute.interval_sec = 9223372036854775807ULL;
    config.api.auth_token = "  padded  ";
    config.api.submit = false;
    const auto loaded = parse_config(to_toml(config));
    ASSERT_TRUE(loaded) << render_chain(loaded.error()) << "\n" << to_toml(config);
    // The whole record is compared. That works because the keys `to_toml` leaves out are still at
    // their defaults here.
    EXPECT_EQ(*loaded, config);

    // Very small and very large values may be written with an exponent, and the result must still
    // be a float that TOML accepts.
    for (const float odd : {1e-7F, 3e20F, -0.0F}) {
        config.compute.max_cpu_pct = odd;
        const auto again = parse_config(to_toml(config));
        ASSERT_TRUE(again) << to_toml(config);
        EXPECT_EQ(again->compute.max_cpu_pct, odd) << to_toml(config);
    }
}

}  // namespace
}  // namespace vindrel
