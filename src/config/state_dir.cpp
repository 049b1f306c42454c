#include "config/state_dir.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/text.hpp"

namespace vindrel {
namespace {

std::optional<std::string> non_empty(std::optional<std::string> value)
{
    return value && !value->empty() ? value : std::nullopt;
}

}  // namespace

StateLookup system_state_lookup()
{
    return {
        .variable = [](const char* name) -> std::optional<std::string> {
            const char* value = std::getenv(name);
            return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
        },
        .home = system_home_lookup(),
    };
}

std::filesystem::path state_dir_path(const std::optional<std::filesystem::path>& given, const StateLookup& lookup)
{
    if (given) {
        return *given;
    }
    // systemd sets STATE_DIRECTORY for StateDirectory=; with several directories it lists them, colon-separated,
    // and the first is the service's own.
    if (const auto systemd = non_empty(lookup.variable("STATE_DIRECTORY"))) {
        return systemd->substr(0, systemd->find(':'));
    }
    if (const auto xdg = non_empty(lookup.variable("XDG_STATE_HOME"))) {
        return std::filesystem::path(*xdg) / "vindrel";
    }
    // The home as the configuration's path finds it, which ends in .vindrel/config.toml.
    return config_path(lookup.home).parent_path().parent_path() / ".local" / "state" / "vindrel";
}

Status create_state_dir(const std::filesystem::path& dir)
{
    const auto failed = [&dir](int error_number) {
        return fail("could not create the state directory " + display_path(dir), os_error_text(error_number));
    };
    // Each missing directory on the way is made private at once (mkdir takes the mode before the umask
    // narrows it, and 0700 only narrows further), so none is ever open to others.
    std::filesystem::path path;
    for (const auto& part : dir) {
        path /= part;
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            return failed(errno);
        }
    }
    struct stat status{};
    if (::stat(dir.c_str(), &status) != 0) {
        return failed(errno);
    }
    if (!S_ISDIR(status.st_mode)) {
        return failed(ENOTDIR);
    }
    return {};
}

}  // namespace vindrel
