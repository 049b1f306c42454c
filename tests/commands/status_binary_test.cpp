// `vindrel status` as a monitoring script runs it: the built binary, finding the state directory through the
// environment, against a `run`'s state that this test process holds.
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/json_text.hpp"
#include "run/run_state.hpp"
#include "run/status_json.hpp"
#include "support/process.hpp"

namespace vindrel {
namespace {

using namespace std::chrono_literals;

// A `run`'s state in `dir`, held by this process, whose clock stands `behind` the real one.
std::unique_ptr<RunState> held_state(const std::filesystem::path& dir, std::chrono::seconds behind)
{
    RunHost host = system_run_host();
    host.clock = [behind] { return std::chrono::system_clock::now() - behind; };
    auto state = open_run_state(dir, AppConfig{}, host);
    EXPECT_TRUE(state) << state.error().message();
    return state ? std::move(*state) : nullptr;
}

TEST(StatusBinary, FindsTheRunThroughTheEnvironmentAndExitsByItsHealth)
{
    const testing::TempDir temp;
    const auto xdg = temp.path() / "xdg";
    const auto dir = xdg / "vindrel";
    const testing::RunSpec in_shell{
        .args = {"status"}, .home = temp.path() / "home", .extra_env = {{"XDG_STATE_HOME", xdg}}};

    testing::ProcessResult result = testing::run_vindrel(in_shell);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "running: no\nno status written\n");
    EXPECT_EQ(result.err, "Error: no `vindrel run` is using " + dir.string() + "\n");

    auto state = held_state(dir, 0s);
    ASSERT_TRUE(state);
    before_pass(*state);
    after_skip(*state, SkipReason::Cpu, "CPU usage 90.0% > max_cpu_pct 50.0%");
    after_pass(*state, 60s);
    result = testing::run_vindrel(in_shell);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.out.starts_with("running: yes, pid " + std::to_string(::getpid()) + "\n")) << result.out;
    EXPECT_NE(result.out.find("skipped: battery 0, cpu 1, hours 0, paused 0, temperature 0\n"), std::string::npos)
        << result.out;
    EXPECT_EQ(result.err, "");

    testing::RunSpec as_json = in_shell;
    as_json.args = {"status", "--json"};
    result = testing::run_vindrel(as_json);
    EXPECT_EQ(result.status, 0);
    const Json document = Json::parse(result.out, nullptr, false);
    ASSERT_TRUE(document.is_object()) << result.out;
    EXPECT_EQ(document["running"], true);
    for (const char* key : {"schema", "version", "pid", "started_at", "interval_sec", "last_heartbeat_at",
             "last_pass_at", "next_pass_at", "passes", "skipped", "submissions", "adapters"}) {
        EXPECT_TRUE(document.contains(key)) << key;
    }

    // Another directory, by option or by systemd's variable, knows nothing of this run; HOME alone points
    // elsewhere too.
    for (const testing::RunSpec& elsewhere : {
             testing::RunSpec{.args = {"status", "--state-dir", temp.path() / "other"},
                 .home = temp.path() / "home",
                 .extra_env = {{"XDG_STATE_HOME", xdg}}},
             testing::RunSpec{.args = {"status"},
                 .home = temp.path() / "home",
                 .extra_env = {{"XDG_STATE_HOME", xdg}, {"STATE_DIRECTORY", temp.path() / "other"}}},
             testing::RunSpec{.args = {"status"}, .home = temp.path() / "home"},
         }) {
        result = testing::run_vindrel(elsewhere);
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.err.starts_with("Error: no `vindrel run` is using ")) << result.err;
    }
    testing::RunSpec by_option{.args = {"status", "--state-dir", dir}, .home = temp.path() / "home"};
    EXPECT_EQ(testing::run_vindrel(by_option).status, 0);

    // A run whose last heartbeat is an hour old (the limit for the default 60 s is 300 s) is stale.
    state.reset();
    state = held_state(dir, 3600s);
    ASSERT_TRUE(state);
    after_pass(*state, 60s);
    result = testing::run_vindrel(in_shell);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.starts_with("Error: stale since ")) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);

    // Once the run has ended, its status stays but it is no longer alive.
    state.reset();
    result = testing::run_vindrel(as_json);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(Json::parse(result.out, nullptr, false)["running"], false);
}

// A planted status.json with no `run` holding the lock: a document nested far deeper than `run` writes one is
// refused in one line before it is copied or printed, and an adapter name holding a line feed and an escape shows
// them escaped.
TEST(StatusBinary, RefusesADeepDocumentAndShowsControlCharactersEscaped)
{
    const testing::TempDir temp;
    const auto dir = temp.path() / "state";
    const std::string no_run = "Error: no `vindrel run` is using " + dir.string() + "\n";
    const WallTime now = wall_time(std::chrono::system_clock::now());
    RunRecord record = new_run_record(7, 60, now);
    record_set_aside(record, "1", "x\nrunning: yes, pid 1\x1b[2J", std::nullopt);
    std::string deep = status_file_text(new_run_record(7, 60, now));
    deep.replace(deep.find("[]"), 2, std::string(200000, '[') + std::string(200000, ']'));
    const std::string refused = "Error: could not read " + (dir / "status.json").string() + ": not a status document\n";
    const struct Case {
        const char* name;
        std::string document;
        std::vector<std::string> args;
        std::string out;
        std::string err;
    } cases[] = {
        {"deep, as JSON", deep, {"status", "--json"}, "", refused},
        {"deep, summarised", deep, {"status"}, "", refused},
        {"a forged line", status_file_text(record), {"status"},
            "running: no\nstarted: " + rfc3339(now) + ", a pass every 60 s\nlast pass: none yet (0 passes)\n"
                + "skipped: battery 0, cpu 0, hours 0, paused 0, temperature 0\n"
                + "submissions: accepted 0, error 0, rejected 0, skipped 0\n"
                + "adapter 1 (x\\nrunning: yes, pid 1\\u001b[2J): 0 rounds, 0 on the GPU, 0 fallbacks (0 record "
                + "mismatches)\n",
            no_run},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_file(dir / "status.json", c.document);
        testing::RunSpec settings{.args = c.args, .home = temp.path() / "home"};
        settings.args.insert(settings.args.end(), {"--state-dir", dir});
        const testing::ProcessResult result = testing::run_vindrel(settings);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
}

}  // namespace
}  // namespace vindrel
