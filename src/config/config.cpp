/*
 * Finds, reads and parses the configuration file. `load_or_default` resolves the path for
 * `load_config`, which reads the bytes and checks their encoding before `parse_config` turns them
 * into a record through `map_document`. Failures come back as results that carry their cause.
 */
#include "config/config.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "config/document.hpp"
#include "config/nesting.hpp"
#include "core/read_file.hpp"
#include "core/text.hpp"

#ifndef VINDREL_ENDPOINT_HOST
#error "VINDREL_ENDPOINT_HOST must name the results service's host"
#endif

namespace vindrel {
namespace {

bool is_valid_utf8(std::string_view bytes)
{
    return utf8_lossy(bytes) == bytes;
}

}  // namespace

std::string ApiConfig::default_endpoint()
{
    // The macro must expand to a string literal, since the compiler joins it with the literals on
    // either side.
    return "https://" VINDREL_ENDPOINT_HOST "/api/gpu-vindrel/submit";
}

HomeLookup system_home_lookup()
{
    return {
        .home_variable = []() -> std::optional<std::string> {
            const char* home = std::getenv("HOME");
            return home != nullptr ? std::optional<std::string>(home) : std::nullopt;
        },
        .account_home = []() -> std::optional<std::string> {
            // `entry` points into this buffer, so the directory is copied into a string before the
            // buffer goes. An entry too large for it makes the call fail and counts as no home.
            std::vector<char> buf(16384);
            passwd entry{};
            passwd* found = nullptr;
            if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr
                || found->pw_dir == nullptr) {
                return std::nullopt;
            }
            return std::string(found->pw_dir);
        },
    };
}

std::filesystem::path config_path(const HomeLookup& lookup)
{
    std::optional<std::string> home = lookup.home_variable();
    if (!home || home->empty()) {
        home = lookup.account_home();
    }
    const std::filesystem::path base = home && !home->empty() ? std::filesystem::path(*home) : std::filesystem::path(".");
    return base / ".vindrel" / "config.toml";
}

Result<AppConfig> parse_config(std::string_view toml_text)
{
    // Comes before `toml::parse`, so text nested too deeply is refused before the parser sees it.
    if (const Status nesting = check_nesting(toml_text); !nesting) {
        return std::unexpected(nesting.error());
    }
    try {
        return map_document(toml::parse(toml_text));
    } catch (const toml::parse_error& e) {
        const auto& where = e.source().begin;
        return fail(std::string(e.description()) + " at line " + std::to_string(where.line) + ", column "
            + std::to_string(where.column));
    }
}

Result<AppConfig> load_config(const std::filesystem::path& path)
{
    struct stat status {};
    // Any failure of `stat` gives the defaults, not just a missing file: a dangling link or a
    // parent directory that may not be searched does so too.
    if (::stat(path.c_str(), &status) != 0) {
        return AppConfig{};
    }
    const std::string shown = display_path(path);
    // A user may keep the file as a link into a dotfiles repository.
    auto bytes = read_regular_file(path, max_config_bytes, FinalLink::Follow);
    if (!bytes) {
        return fail("could not read config at " + shown, std::move(bytes.error()));
    }
    if (!*bytes) {
        return AppConfig{};  // gone since its status was read: as if it had never been there
    }
    // Checked ahead of parsing, so a wrong encoding is reported as a read failure and not as a
    // TOML error at some position.
    if (!is_valid_utf8(**bytes)) {
        return fail("could not read config at " + shown, "stream did not contain valid UTF-8");
    }
    auto config = parse_config(**bytes);
    if (!config) {
        return fail("invalid config TOML at " + shown, std::move(config.error()));
    }
    return config;
}

Result<AppConfig> load_or_default()
{
    return load_config(config_path());
}

}  // namespace vindrel
