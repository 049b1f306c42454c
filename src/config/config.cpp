#include "config/config.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "config/document.hpp"
#include "config/nesting.hpp"
#include "core/text.hpp"

#ifndef VINDREL_ENDPOINT_HOST
#error "VINDREL_ENDPOINT_HOST must name the results service's host"
#endif

namespace vindrel {
namespace {

std::string too_large_text()
{
    return "the file is larger than the limit of " + std::to_string(max_config_bytes) + " bytes";
}

Status check_regular_file(const struct stat& status)
{
    if (!S_ISREG(status.st_mode)) {
        return fail("not a regular file");
    }
    if (status.st_size > static_cast<off_t>(max_config_bytes)) {
        return fail(too_large_text());
    }
    return {};
}

// A FIFO would block the reader and a device such as /dev/zero would never end, so only a regular file of
// bounded size is read. The descriptor's own status decides, so nothing can be swapped in after the check;
// O_NONBLOCK keeps the open itself from waiting on a FIFO.
Result<std::string> read_whole_file(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return fail(os_error_text(errno));
    }
    const auto close_fd = [fd](Result<std::string> outcome) {
        ::close(fd);
        return outcome;
    };
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return close_fd(fail(os_error_text(errno)));
    }
    if (const Status regular = check_regular_file(status); !regular) {
        return close_fd(std::unexpected(regular.error()));
    }
    std::string bytes;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return close_fd(fail(os_error_text(errno)));
        }
        if (n == 0) {
            break;
        }
        // The file may have grown since its status was taken.
        if (static_cast<std::size_t>(n) > max_config_bytes - bytes.size()) {
            return close_fd(fail(too_large_text()));
        }
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    return close_fd(std::move(bytes));
}

bool is_valid_utf8(std::string_view bytes)
{
    return utf8_lossy(bytes) == bytes;
}

}  // namespace

std::string ApiConfig::default_endpoint()
{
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
    if (::stat(path.c_str(), &status) != 0) {
        return AppConfig{};
    }
    const std::string shown = display_path(path);
    // Checked before opening as well, since opening some devices already acts on them.
    if (const Status regular = check_regular_file(status); !regular) {
        return fail("could not read config at " + shown, regular.error());
    }
    auto bytes = read_whole_file(path);
    if (!bytes) {
        return fail("could not read config at " + shown, std::move(bytes.error()));
    }
    if (!is_valid_utf8(*bytes)) {
        return fail("could not read config at " + shown, "stream did not contain valid UTF-8");
    }
    auto config = parse_config(*bytes);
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
