#include "config/config.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <system_error>
#include <vector>

#include <toml++/toml.h>

#include "core/text.hpp"

#ifndef VINDREL_ENDPOINT_HOST
#error "VINDREL_ENDPOINT_HOST must name the results service's host"
#endif

namespace vindrel {
namespace {

Result<std::string> read_whole_file(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fail(os_error_text(errno));
    }
    std::string bytes;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int error_number = errno;
            ::close(fd);
            return fail(os_error_text(error_number));
        }
        if (n == 0) {
            break;
        }
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

bool is_valid_utf8(std::string_view bytes)
{
    return utf8_lossy(bytes) == bytes;
}

template <typename T>
Status assign(T& field, Result<T> value)
{
    if (!value) {
        return error_of(value);
    }
    field = std::move(*value);
    return {};
}

Status first_failure(std::initializer_list<Status> steps)
{
    for (const Status& step : steps) {
        if (!step) {
            return step;
        }
    }
    return {};
}

std::optional<std::string> as_text(const toml::node& node)
{
    return node.value_exact<std::string>();
}

std::optional<bool> as_flag(const toml::node& node)
{
    return node.value_exact<bool>();
}

std::optional<std::uint64_t> as_count(const toml::node& node)
{
    const auto value = node.value_exact<std::int64_t>();
    return value && *value >= 0 ? std::optional(static_cast<std::uint64_t>(*value)) : std::nullopt;
}

// A float or an integer, converted to the nearest 32-bit float (beyond its range: infinite).
std::optional<float> as_percent(const toml::node& node)
{
    if (const auto value = node.value_exact<double>()) {
        return static_cast<float>(*value);
    }
    if (const auto value = node.value_exact<std::int64_t>()) {
        return static_cast<float>(*value);
    }
    return std::nullopt;
}

// One table of the document; errors name the missing or mistyped `section.key`.
struct Section {
    const toml::table& table;
    std::string_view name;

    template <typename T>
    Result<T> read(std::string_view key, std::optional<T> (*convert)(const toml::node&), std::string_view expected) const
    {
        const toml::node* found = table.get(key);
        if (found == nullptr) {
            return fail("missing key `" + std::string(key) + "` in section `" + std::string(name) + "`");
        }
        if (std::optional<T> value = convert(*found)) {
            return std::move(*value);
        }
        return fail("invalid type for `" + std::string(name) + "." + std::string(key) + "`: expected " + std::string(expected));
    }
};

Result<Section> section(const toml::table& document, std::string_view name)
{
    const toml::node* found = document.get(name);
    if (found == nullptr) {
        return fail("missing section `" + std::string(name) + "`");
    }
    if (const auto* table = found->as_table()) {
        return Section{*table, name};
    }
    return fail("invalid type for `" + std::string(name) + "`: expected a table");
}

Result<AppConfig> map_document(const toml::table& document)
{
    const auto user = section(document, "user");
    const auto compute = section(document, "compute");
    const auto api = section(document, "api");
    if (const Status found = first_failure({status_of(user), status_of(compute), status_of(api)}); !found) {
        return std::unexpected(found.error());
    }
    AppConfig config;
    const Status mapped = first_failure({
        assign(config.user.display_name, user->read("display_name", as_text, "a string")),
        assign(config.compute.workload, compute->read("workload", as_text, "a string")),
        assign(config.compute.strategy, compute->read("strategy", as_text, "a string")),
        assign(config.compute.interval_sec, compute->read("interval_sec", as_count, "an integer from 0 up")),
        assign(config.compute.max_cpu_pct, compute->read("max_cpu_pct", as_percent, "a float or an integer")),
        assign(config.api.endpoint, api->read("endpoint", as_text, "a string")),
        assign(config.api.auth_token, api->read("auth_token", as_text, "a string")),
        assign(config.api.submit, api->read("submit", as_flag, "a boolean")),
    });
    if (!mapped) {
        return std::unexpected(mapped.error());
    }
    return config;
}

void append_toml_string(std::string& out, std::string_view text)
{
    append_quoted(out, text, DeleteChar::Escaped);
}

// A TOML float always shows a fraction: "50.0", "1.5e-7" becomes "1.5e-7", "2e+20" becomes "2.0e+20".
std::string toml_float(double value)
{
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    std::string text = shortest(value);
    if (text.find('.') == std::string::npos) {
        text.insert(text.find('e'), ".0");
    }
    return text;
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

std::string display_path(const std::filesystem::path& path)
{
    return utf8_lossy(path.native());
}

Result<AppConfig> parse_config(std::string_view toml_text)
{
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

std::string to_toml(const AppConfig& config)
{
    std::string out = "[user]\ndisplay_name = ";
    append_toml_string(out, config.user.display_name);
    out += "\n\n[compute]\nworkload = ";
    append_toml_string(out, config.compute.workload);
    out += "\nstrategy = ";
    append_toml_string(out, config.compute.strategy);
    out += "\ninterval_sec = " + std::to_string(config.compute.interval_sec);
    out += "\nmax_cpu_pct = " + toml_float(static_cast<double>(config.compute.max_cpu_pct));
    out += "\n\n[api]\nendpoint = ";
    append_toml_string(out, config.api.endpoint);
    out += "\nauth_token = ";
    append_toml_string(out, config.api.auth_token);
    out += std::string("\nsubmit = ") + (config.api.submit ? "true" : "false") + "\n";
    return out;
}

}  // namespace vindrel
