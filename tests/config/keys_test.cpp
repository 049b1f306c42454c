/*
 * Holds the README's table and the manual page to the list that config_keys() returns. Each test
 * builds the lines it expects from the keys, picks the matching lines out of the document and
 * compares the two lists whole. A missing, extra or reordered key therefore fails, and in the
 * README so does a changed default or meaning.
 */
#include "config/keys.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "support/process.hpp"

#ifndef VINDREL_SOURCE_DIR
#error "VINDREL_SOURCE_DIR must name the source tree"
#endif

namespace vindrel {
namespace {

std::string full_name(const ConfigKey& key)
{
    return std::string(key.section) + "." + std::string(key.name);
}

std::vector<std::string> lines_of(const std::string& text)
{
    // A newline at the very end adds no empty line: "a\nb\n" gives two lines.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The default as the README shows it: the file's own text, the build's endpoint host as <host>.
std::string shown_default(const ConfigKey& key)
{
    std::string text = key_value_text(key, AppConfig{});
    const std::string endpoint = ApiConfig::default_endpoint();
    const std::string host = endpoint.substr(8, endpoint.find('/', 8) - 8);
    if (const auto at = text.find(host); at != std::string::npos) {
        text.replace(at, host.size(), "<host>");
    }
    return text;
}

TEST(ConfigKeys, TheReadmeTableShowsEveryKeyWithItsDefaultAndMeaning)
{
    std::vector<std::string> expected;
    for (const ConfigKey& key : config_keys()) {
        expected.push_back("| `" + full_name(key) + "`" + (key.presence == Presence::Optional ? " (optional)" : "")
            + " | `" + shown_default(key) + "` | " + std::string(key.meaning) + " |");
    }
    std::vector<std::string> table;
    for (const std::string& line : lines_of(testing::read_file(VINDREL_SOURCE_DIR "/README.md"))) {
        // Rows are known by their section's prefix. A key in a new section is expected at once but
        // found only when its prefix is added here.
        if (line.starts_with("| `user.") || line.starts_with("| `compute.") || line.starts_with("| `api.")
            || line.starts_with("| `gpu.") || line.starts_with("| `metrics.")) {
            table.push_back(line);
        }
    }
    EXPECT_EQ(table, expected);
}

TEST(ConfigKeys, TheManualPageListsEveryKey)
{
    std::vector<std::string> expected;
    for (const ConfigKey& key : config_keys()) {
        expected.push_back(full_name(key));
    }
    // The list of keys under the configuration file's entry, up to the end of its indented block.
    std::vector<std::string> listed;
    bool in_list = false;
    for (const std::string& line : lines_of(testing::read_file(VINDREL_SOURCE_DIR "/packaging/vindrel.1.in"))) {
        if (line == ".I ~/.vindrel/config.toml") {
            in_list = true;
        } else if (in_list && line == ".RE") {
            // Stopping at the first .RE keeps bold names further down the page out of the list.
            break;
        } else if (in_list && line.starts_with(".B ") && line.find('.', 3) != std::string::npos) {
            // The search for a dot starts at 3, past the macro's own, so only bold text with a dot
            // in it counts as a key.
            listed.push_back(line.substr(3));
        }
    }
    EXPECT_EQ(listed, expected);
}

}  // namespace
}  // namespace vindrel
