/*
 * Builds the default configuration, adds a cleaned display name if one was given, and writes it as
 * TOML. The directory is created first, and success is printed only after the file has been
 * replaced.
 */
#include "commands/init.hpp"

#include <system_error>

#include "core/output.hpp"
#include "core/replace_file.hpp"
#include "config/config.hpp"
#include "core/text.hpp"

namespace vindrel {

std::string sanitize_display_name(std::string_view raw)
{
    constexpr std::size_t max_chars = 32;
    const std::string text = utf8_lossy(raw);
    std::string kept;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size() && chars < max_chars;) {
        const std::size_t length = utf8_sequence_length(text, i);
        // Testing the first byte is enough: the rejected characters are ASCII, and no byte of a
        // multi-byte sequence is. Dropped characters do not count towards the 32.
        if (std::string_view("\"'<>\\").find(text[i]) == std::string_view::npos) {
            kept.append(text, i, length);
            ++chars;
        }
        i += length;
    }
    // Trimming follows the cap, so surrounding spaces use up places.
    return std::string(trim_unicode_space(kept));
}

Status write_default_config(const InitCommand& command, const std::filesystem::path& path)
{
    const std::filesystem::path directory = path.parent_path();
    std::error_code ec;
    if (!directory.empty()) {
        std::filesystem::create_directories(directory, ec);
        if (ec) {
            return fail("could not create config directory " + display_path(directory), os_error_text(ec));
        }
    }
    AppConfig config;
    if (command.display_name) {
        // A name with nothing left, such as "<>", keeps the default.
        if (std::string name = sanitize_display_name(*command.display_name); !name.empty()) {
            config.user.display_name = std::move(name);
        }
    }
    if (auto written = replace_file(path, to_toml(config), 0600, FinalLink::Follow); !written) {
        return fail("could not write config " + display_path(path), std::move(written.error()));
    }
    print_out("Config written: " + display_path(path) + "\n");
    return {};
}

}  // namespace vindrel
