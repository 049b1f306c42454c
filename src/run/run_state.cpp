#include "run/run_state.hpp"

#include <unistd.h>

#include "config/state_dir.hpp"
#include "core/output.hpp"
#include "core/replace_file.hpp"
#include "core/text.hpp"
#include "run/metrics.hpp"
#include "run/status_json.hpp"
#include "system/local_time.hpp"

namespace vindrel {
namespace {

// status.json holds nothing secret, so others may read it where the directory lets them.
constexpr mode_t status_file_mode = 0644;

WallTime now(const RunState& state)
{
    return wall_time(state.host.clock());
}

// The status line, when it has changed since the service manager was last told it.
std::optional<std::string> new_status_line(RunState& state)
{
    std::string line = service_status_line(state.record, state.tally, state.host.zone);
    if (line == state.told_status) {
        return std::nullopt;
    }
    state.told_status = line;
    return line;
}

// Writes status.json, publishes the metrics and tells the service manager a changed status line. A failed write is
// warned about once, until one succeeds; the old file stays whole meanwhile.
void publish(RunState& state)
{
    if (state.host.notify) {
        if (const auto line = new_status_line(state)) {
            state.host.notify("STATUS=" + *line);
        }
    }
    if (state.board) {
        publish_metrics(*state.board, metrics_text(state.record));
    }
    if (!state.writes_status) {
        return;
    }
    const std::filesystem::path path = status_file_path(state.dir);
    // The directory may be another user's: a link planted at the file's name is replaced, never written through.
    const Status written = replace_file(path, status_file_text(state.record), status_file_mode, FinalLink::NoFollow);
    if (!written) {
        if (!state.warned_status) {
            state.host.warn("warning: could not write " + display_path(path) + ": " + render_one_line(written.error())
                + "; `vindrel status` shows older figures until a write succeeds\n");
            state.warned_status = true;
        }
        return;
    }
    state.warned_status = false;
}

}  // namespace

RunHost system_run_host()
{
    return {
        .clock = [] { return std::chrono::system_clock::now(); },
        .warn = [](std::string_view line) { print_diagnostic(Severity::Warning, line); },
        .pid = ::getpid(),
        .notify = system_service_notify(),
        .zone = host_local_time,
        .watchdog = watchdog_ping_interval(),
    };
}

std::filesystem::path status_file_path(const std::filesystem::path& dir)
{
    return dir / "status.json";
}

Result<std::unique_ptr<RunState>> open_run_state(
    const std::filesystem::path& dir, const AppConfig& config, RunHost host)
{
    auto state = std::make_unique<RunState>();
    state->host = std::move(host);
    state->dir = dir;
    state->record = new_run_record(state->host.pid, config.compute.interval_sec, now(*state));

    // A round is worth more than its record: without a usable directory `run` goes on, unlocked and silent.
    const auto without_status = [&state](const Error& error) {
        state->host.warn("warning: " + render_one_line(error) + "; `run` goes on without status\n");
    };
    if (const Status created = create_state_dir(dir); !created) {
        without_status(created.error());
    } else if (auto lock = take_run_lock(dir, state->host.pid); !lock) {
        // Taking failed; when another `run` holds the lock now, that is the reason.
        const auto holder = run_lock_holder(dir);
        if (holder && holder->has_value()) {
            return error_of(lock);
        }
        without_status(lock.error());
    } else {
        state->lock = std::move(*lock);
        state->writes_status = true;
    }

    if (Status served = serve_metrics_on(*state, config.metrics.listen); !served) {
        return error_of(served);
    }
    publish(*state);
    return state;
}

void before_pass(RunState& state)
{
    state.tally = PassTally{.running_since = now(state)};
    record_pass_began(state.record);
    publish(state);
}

void after_skip(RunState& state, SkipReason reason, std::string_view why)
{
    state.tally.skipped = why;
    record_skip(state.record, reason, now(state));
    publish(state);
}

void after_round(RunState& state, const RoundFacts& round)
{
    ++(round.mode == RoundMode::Gpu ? state.tally.gpu_rounds : state.tally.cpu_rounds);
    if (round.submission.outcome == SubmissionOutcome::Accepted) {
        ++state.tally.submitted;
    }
    record_round(state.record, round, now(state));
    publish(state);
}

void after_gpu_failure(RunState& state, std::string_view selector, std::string_view name, GpuFailure why)
{
    record_gpu_failure(state.record, selector, name, why);
    publish(state);
}

void after_set_aside(RunState& state, std::string_view selector, std::string_view name, std::optional<WallTime> until)
{
    record_set_aside(state.record, selector, name, until);
    publish(state);
}

void after_pass(RunState& state, std::optional<std::chrono::seconds> wait)
{
    const WallTime ended = now(state);
    state.tally.running_since.reset();
    record_pass_ended(state.record, ended, wait ? std::optional(ended + *wait) : std::nullopt);
    publish(state);
}

void after_reload(RunState& state, std::uint64_t interval_sec, std::chrono::seconds wait)
{
    state.record.interval_sec = interval_sec;
    if (state.record.next_pass_at && state.record.last_pass_at) {
        state.record.next_pass_at = *state.record.last_pass_at + wait;
    }
    publish(state);
}

Status serve_metrics_on(RunState& state, std::string_view listen)
{
    if (listen.empty()) {
        state.server.reset();
        state.board.reset();
        return {};
    }
    // The new server serves what the old one did from its first scrape on.
    auto board = state.board ? state.board : std::make_shared<MetricsBoard>();
    auto server = start_metrics_server(listen, board);
    if (!server) {
        return error_of(server);
    }
    state.server.reset();
    state.board = std::move(board);
    state.server = std::move(*server);
    return {};
}

void tell_service(RunState& state, std::string_view message)
{
    if (!state.host.notify) {
        return;
    }
    std::string text(message);
    if (const auto line = new_status_line(state)) {
        text += "\nSTATUS=" + *line;
    }
    state.host.notify(text);
}

void close_run_state(RunState& state)
{
    state.server.reset();
}

}  // namespace vindrel
