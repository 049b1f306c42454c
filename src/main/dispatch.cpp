#include "main/dispatch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "core/output.hpp"
#include "core/text.hpp"
#include "main/doctor.hpp"
#include "main/round.hpp"
#include "system/system.hpp"

namespace vindrel {
namespace {

// The file that `path` leads to: symbolic links are followed one by one (a link's relative target
// counts from the link's own directory); a path that is no link, or does not exist yet, is its own file.
Result<std::filesystem::path> follow_links(std::filesystem::path path)
{
    constexpr int max_links = 40;  // the kernel's own limit for one lookup
    for (int followed = 0; followed <= max_links; ++followed) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) {
            return path;
        }
        const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
        if (ec) {
            return fail(os_error_text(ec));
        }
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return fail(os_error_text(std::make_error_code(std::errc::too_many_symbolic_link_levels)));
}

// Writes `text` to a private temporary file beside the file `path` leads to, then renames it over
// that file, so a failed write never leaves a truncated configuration, the token never sits in a
// world-readable file, and a configuration kept as a link (dotfiles in a repository) stays a link.
Status replace_file_privately(const std::filesystem::path& path, std::string_view text)
{
    auto file = follow_links(path);
    if (!file) {
        return error_of(file);
    }
    std::filesystem::path temp = *file;
    temp += ".tmp-" + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return fail(os_error_text(std::error_code(errno, std::generic_category())));
    }
    std::error_code ec;
    for (std::size_t written = 0; written < text.size() && !ec;) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno != EINTR) {
            ec = std::error_code(errno, std::generic_category());
        } else if (n > 0) {
            written += static_cast<std::size_t>(n);
        }
    }
    if (!ec && (::fchmod(fd, 0600) != 0 || ::fsync(fd) != 0)) {
        ec = std::error_code(errno, std::generic_category());
    }
    if (::close(fd) != 0 && !ec) {
        ec = std::error_code(errno, std::generic_category());
    }
    if (!ec) {
        std::filesystem::rename(temp, *file, ec);
    }
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        return fail(os_error_text(ec));
    }
    return {};
}

}  // namespace

std::string sanitize_display_name(std::string_view raw)
{
    constexpr std::size_t max_chars = 32;
    const std::string text = utf8_lossy(raw);
    std::string kept;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size() && chars < max_chars;) {
        const std::size_t length = utf8_sequence_length(text, i);
        if (std::string_view("\"'<>\\").find(text[i]) == std::string_view::npos) {
            kept.append(text, i, length);
            ++chars;
        }
        i += length;
    }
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
        if (std::string name = sanitize_display_name(*command.display_name); !name.empty()) {
            config.user.display_name = std::move(name);
        }
    }
    if (auto written = replace_file_privately(path, to_toml(config)); !written) {
        return fail("could not write config " + display_path(path), std::move(written.error()));
    }
    print_out("Config written: " + display_path(path) + "\n");
    return {};
}

std::string skip_line(float usage, float max_cpu_pct)
{
    return "skip: CPU usage " + fixed(usage, 1) + "% > max_cpu_pct " + fixed(max_cpu_pct, 1) + "%\n";
}

std::chrono::seconds pass_interval(std::uint64_t interval_sec)
{
    constexpr std::uint64_t shortest = 5;
    // The timer counts in steady-clock ticks; a longer pause is cut to the farthest one it can hold.
    constexpr auto longest = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(asio::steady_timer::duration::max()).count());
    return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::clamp(interval_sec, shortest, longest)));
}

asio::awaitable<Status> run_loop(
    const AppConfig& config, RunCommand command, Workers workers, UsageProbe measure_usage, std::stop_token stop)
{
    const auto executor = co_await asio::this_coro::executor;
    // A stop request arrives on another thread and the timer belongs to this one, so the request is
    // posted here; the posted handler may run after the loop has ended, so it shares the timer.
    const auto timer = std::make_shared<asio::steady_timer>(executor);
    const std::stop_callback cut_wait_short(
        stop, [executor, timer] { asio::post(executor, [timer] { timer->cancel(); }); });
    // One notice for the whole loop: an unchanged fallback reason is shown once, not every pass.
    FallbackNotice notice;
    while (!stop.stop_requested()) {
        const float usage = measure_usage();
        // A stop that came while measuring starts no round; one that comes during a round lets it
        // finish, its submission included.
        if (stop.stop_requested()) {
            break;
        }
        if (usage > config.compute.max_cpu_pct) {
            print_out(skip_line(usage, config.compute.max_cpu_pct));
        } else {
            auto round = run_once(config, RoundOptions{}, webgpu_api(), workers, notice);
            if (auto outcome = co_await std::move(round); !outcome) {
                co_return outcome;
            }
        }
        if (command.once || stop.stop_requested()) {
            break;
        }
        timer->expires_after(pass_interval(config.compute.interval_sec));
        std::error_code cancelled;
        co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
    }
    co_return Status{};
}

asio::awaitable<Status> dispatch(CliCommand command, Workers workers, std::stop_token stop)
{
    if (const auto* init = std::get_if<InitCommand>(&command)) {
        co_return write_default_config(*init, config_path());
    }
    if (std::holds_alternative<DoctorCommand>(command)) {
        const DoctorHost host = system_doctor_host();
        auto doctor = run_doctor(host, workers);
        co_return co_await std::move(doctor);
    }
    auto config = load_or_default();
    if (!config) {
        co_return error_of(config);
    }
    if (const auto* bench = std::get_if<BenchCommand>(&command)) {
        FallbackNotice notice;
        auto round = run_once(*config,
            RoundOptions{
                .workload = bench->workload,
                .configs = bench->configs,
                .submission = bench->no_submit ? Submission::Suppressed : Submission::Allowed,
            },
            webgpu_api(), workers, notice);
        co_return co_await std::move(round);
    }
    auto loop = run_loop(*config, std::get<RunCommand>(command), workers, measure_cpu_usage, stop);
    co_return co_await std::move(loop);
}

}  // namespace vindrel
