#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace vindrel::testing {

/// The file of a time zone in the system's zoneinfo (TZDIR, else /usr/share/zoneinfo); nothing when it is missing.
inline std::optional<std::filesystem::path> zoneinfo_file(const std::string& zone)
{
    const char* dir = std::getenv("TZDIR");
    const std::filesystem::path file
        = std::filesystem::path(dir != nullptr && *dir != '\0' ? dir : "/usr/share/zoneinfo") / zone;
    return std::filesystem::is_regular_file(file) ? std::optional(file) : std::nullopt;
}

/// Makes the process's local time that of a zoneinfo file for its lifetime, then puts TZ back as it was.
class LocalZone {
public:
    explicit LocalZone(const std::filesystem::path& file)
    {
        if (const char* old = std::getenv("TZ")) {
            saved_ = old;
        }
        std::string value = ":";  // a file, not a rule such as "CET-1CEST"
        value += file.string();
        ::setenv("TZ", value.c_str(), 1);
        ::tzset();
    }
    ~LocalZone()
    {
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    std::optional<std::string> saved_;
};

}  // namespace vindrel::testing
