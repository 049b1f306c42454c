/*
 * Drives `run_loop` on an event loop of its own, with a scripted CPU measurement and a temporary
 * state directory, and judges it by its printed output, its count of measurements and the messages
 * on a notification socket. Apart from the gate test, which runs a single pass, the loop has to be
 * ended by a stop request, made beforehand, inside the measurement or from a second thread. The
 * service manager tests have that second thread read the socket while the main thread runs the
 * loop, and join it before the messages are examined. The reload tests send SIGHUP to the test
 * process itself, which would end it if the loop were not handling the signal.
 */
#include "run/run_loop.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <stop_token>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "core/async.hpp"
#include "support/notify_socket.hpp"
#include "support/process.hpp"
#include "system/local_time.hpp"

namespace vindrel {
namespace {

// Short intervals are raised to five seconds: 3 gives 5, while 6 stays 6. Very long ones are cut,
// because a clock counting 64-bit nanoseconds holds only about 9.22 billion seconds and a longer
// wait would overflow. The largest signed and unsigned inputs therefore give the same result, just
// above nine billion.
TEST(PassInterval, WaitsAtLeastFiveSecondsAndAtMostWhatTheTimerHolds)
{
    using std::chrono::seconds;
    EXPECT_EQ(pass_interval(0), seconds(5));
    EXPECT_EQ(pass_interval(3), seconds(5));
    EXPECT_EQ(pass_interval(5), seconds(5));
    EXPECT_EQ(pass_interval(6), seconds(6));
    const seconds longest = pass_interval(UINT64_MAX);
    EXPECT_GT(longest, seconds(9'000'000'000LL));
    EXPECT_NO_THROW((void)std::chrono::steady_clock::duration(longest));
    EXPECT_EQ(longest, pass_interval(std::numeric_limits<std::int64_t>::max()));
}

// What `run_loop` did on a fresh runtime: whether it ended within a minute, how, what it printed and
// how often it measured.
struct LoopOutcome {
    // Set by the completion handler of the coroutine, so it stays false if the minute runs out
    // first.
    bool ended = false;
    Status status;
    std::string out;
    int probes = 0;
};

// Runs the loop on the calling thread and returns when it has ended or after a minute. `probe`
// stands in for the CPU measurement and may itself request the stop. A `stop` left at its default
// can never be triggered, which suits a run with `once` set.
LoopOutcome run_loop_to_end(const AppConfig& config, RunOptions options, UsageProbe probe, std::stop_token stop = {})
{
    asio::thread_pool workers(1);
    asio::io_context main_loop;
    LoopOutcome outcome;
    // The pass host gets an empty token, so a stop request reaches the code under test only
    // through the token handed to `run_loop`.
    const PassHost host = system_pass_host(workers.get_executor(), std::stop_token{});
    const testing::TempDir state_dir;
    auto state = open_run_state(state_dir.path(), config, system_run_host());
    EXPECT_TRUE(state) << render_chain(state.error());
    ::testing::internal::CaptureStdout();
    // The completion handler receives nothing but an exception pointer, so `await_into` carries
    // the loop's result out to `outcome.status`.
    asio::co_spawn(main_loop,
        await_into(run_loop(config, options, host, **state,
                       GateProbes{.measure_usage =
                                      [&outcome, probe = std::move(probe)] {
                                          ++outcome.probes;
                                          return probe();
                                      },
                           .power_source = [] { return PowerSource::Mains; },
                           .zone = host_local_time},
                       std::move(stop)),
            outcome.status),
        [&](std::exception_ptr) { outcome.ended = true; });
    // Returns early once no work is left; the minute is spent in full only by a loop that hangs.
    main_loop.run_for(std::chrono::minutes(1));
    outcome.out = ::testing::internal::GetCapturedStdout();
    // Blocks until the pool's outstanding work is done, so no worker outlives this call.
    workers.join();
    return outcome;
}

// One pass with a fixed usage. `once` makes the loop return after it, without a stop request.
LoopOutcome run_loop_once(const AppConfig& config, float usage)
{
    return run_loop_to_end(config, RunOptions{.once = true, .gpu = config.gpu}, [usage] { return usage; });
}

// A pass is skipped only when usage > threshold. Equal values therefore run, and so does a NaN on
// either side, since a comparison with NaN is false. A threshold of -1 lies below even 0% usage
// and so skips every time.
TEST(RunLoop, GatesOnStrictlyGreaterUsage)
{
    struct Case {
        const char* name;
        float usage;
        float max;
        bool runs;
    } const cases[] = {
        {"below the threshold runs", 10.0F, 50.0F, true},
        {"equal runs", 50.0F, 50.0F, true},
        {"above skips", 73.4F, 50.0F, false},
        {"a threshold of 100 never skips", 100.0F, 100.0F, true},
        {"a negative threshold always skips", 0.0F, -1.0F, false},
        {"a NaN threshold never skips", 99.0F, std::nanf(""), true},
        {"a NaN usage never skips", std::nanf(""), 50.0F, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppConfig config;
        // With submission off, the report of a round ends in "submit: skipped", which the check
        // below relies on.
        config.api.submit = false;
        config.compute.max_cpu_pct = c.max;
        const LoopOutcome outcome = run_loop_once(config, c.usage);
        ASSERT_TRUE(outcome.status) << render_chain(outcome.status.error());
        EXPECT_EQ(outcome.probes, 1);
        if (c.runs) {
            EXPECT_TRUE(outcome.out.starts_with("Vindrel Native bench\n")) << outcome.out;
            EXPECT_TRUE(outcome.out.ends_with("  submit: skipped\n")) << outcome.out;
        } else {
            // The whole output is compared: a skipped pass prints its skip line and nothing of a
            // round.
            EXPECT_EQ(outcome.out, skip_line(c.usage, c.max));
        }
    }
}

// The wait between passes is an hour, so a loop that ends at all within the minute ended on the stop
// request, not on the timer; the negative threshold makes every pass skip, so no round runs.
TEST(RunLoop, EndsWithoutAnotherPassOnceAStopIsRequested)
{
    AppConfig config;
    config.compute.max_cpu_pct = -1.0F;
    config.compute.interval_sec = 3600;
    {
        SCOPED_TRACE("requested before the loop starts");
        std::stop_source stop;
        // The token is already triggered when the loop starts, and zero measurements show that it
        // is looked at before the first pass begins.
        stop.request_stop();
        const LoopOutcome outcome = run_loop_to_end(
            config, RunOptions{.once = false, .gpu = config.gpu}, [] { return 0.0F; }, stop.get_token());
        EXPECT_TRUE(outcome.ended && outcome.status);
        EXPECT_EQ(outcome.probes, 0);
    }
    {
        // The usage would let a round run. The request's handler is still queued on the loop's thread
        // when the loop returns.
        SCOPED_TRACE("requested while measuring starts no round");
        AppConfig gated_open = config;
        gated_open.compute.max_cpu_pct = 50.0F;
        gated_open.api.submit = false;
        std::stop_source stop;
        const LoopOutcome outcome = run_loop_to_end(
            gated_open, RunOptions{.once = false, .gpu = config.gpu},
            [&stop] {
                // The stop arrives in the middle of a pass whose gate would open, as 0% is below
                // 50%. Empty output means the loop looks at the token again between measuring and
                // starting the round.
                stop.request_stop();
                return 0.0F;
            },
            stop.get_token());
        EXPECT_TRUE(outcome.ended && outcome.status);
        EXPECT_EQ(outcome.probes, 1);
        EXPECT_EQ(outcome.out, "");
    }
    {
        SCOPED_TRACE("requested from another thread while the loop waits");
        std::stop_source stop;
        std::atomic<int> probes = 0;
        // Declared after `stop` and `probes`, which it uses, so it is joined before they are
        // destroyed.
        const std::jthread requester([&] {
            while (probes == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // The first measurement has only just been taken; the pause gives the loop time to
            // finish the skip and settle into its hour's wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            stop.request_stop();
        });
        const LoopOutcome outcome = run_loop_to_end(
            config, RunOptions{.once = false, .gpu = config.gpu},
            [&probes] {
                ++probes;
                return 0.0F;
            },
            stop.get_token());
        EXPECT_TRUE(outcome.ended && outcome.status);
        EXPECT_EQ(outcome.probes, 1);
    }
}

using namespace std::chrono_literals;

bool has_prefix(const std::vector<std::string>& messages, std::string_view prefix)
{
    return std::ranges::any_of(messages, [prefix](const std::string& message) { return message.starts_with(prefix); });
}

// Every pass skips and the wait between passes is an hour, so nothing but the stop request ends the loop.
AppConfig skipping_config()
{
    AppConfig config;
    config.compute.max_cpu_pct = -1.0F;
    config.compute.interval_sec = 3600;
    return config;
}

// Without a watchdog set, a run with one skipped pass sends exactly five messages, in a fixed
// order. The exact count also shows that no watchdog ping is sent uninvited.
TEST(RunLoop, TellsTheServiceManagerItIsReadyWhatEachPassDidAndThatItStops)
{
    testing::NotifySocket socket;
    const AppConfig config = skipping_config();
    std::stop_source stop;
    std::vector<std::string> seen;
    // The loop occupies the main thread, so a second one waits for the message that closes the
    // first pass and then requests the stop.
    std::jthread watcher([&] {
        seen = socket.until("STATUS=pass 1 at ", 60s);
        stop.request_stop();
    });
    const LoopOutcome outcome
        = run_loop_to_end(config, RunOptions{.gpu = config.gpu}, [] { return 0.0F; }, stop.get_token());
    // `seen` is written by the watcher without a lock, so it may be touched here only after the
    // join.
    watcher.join();
    EXPECT_TRUE(outcome.ended && outcome.status);
    // The watcher stopped reading at the end of the first pass; this collects what came later,
    // namely the stop message.
    for (std::string& message : socket.received()) {
        seen.push_back(std::move(message));
    }
    ASSERT_EQ(seen.size(), 5U) << ::testing::PrintToString(seen);
    EXPECT_EQ(seen[0], "STATUS=starting");
    EXPECT_EQ(seen[1], "READY=1");
    EXPECT_TRUE(seen[2].starts_with("STATUS=pass 1 running since ")) << seen[2];
    EXPECT_TRUE(seen[3].starts_with("STATUS=pass 1 at ")) << seen[3];
    EXPECT_NE(seen[3].find(": CPU usage 0.0% > max_cpu_pct -1.0%, next at "), std::string::npos) << seen[3];
    EXPECT_EQ(seen[4], "STOPPING=1");
}

TEST(RunLoop, PingsTheWatchdogFromItsOwnThreadOnlyWhenOneIsSet)
{
    // The variables set below follow systemd's convention: a timeout in microseconds, here 0.2
    // seconds, and the pid it is meant for, which a process compares with its own.
    testing::NotifySocket socket;
    ::setenv("WATCHDOG_USEC", "200000", 1);
    ::setenv("WATCHDOG_PID", std::to_string(::getpid()).c_str(), 1);
    // With an hour between passes, repeated pings cannot come from the passes themselves.
    const AppConfig config = skipping_config();
    std::stop_source stop;
    std::vector<std::string> seen;
    std::jthread watcher([&] {
        seen = socket.until("STATUS=pass 1 at ", 60s);
        // Pings that came before the status line are already in `seen` and count too. An empty
        // batch means the wait timed out; the loop then gives up, and the stop is still requested
        // so that the test ends.
        for (auto more = socket.until("WATCHDOG=1", 60s); !more.empty(); more = socket.until("WATCHDOG=1", 60s)) {
            seen.insert(seen.end(), more.begin(), more.end());
            if (std::ranges::count(seen, std::string("WATCHDOG=1")) >= 3) {
                break;
            }
        }
        stop.request_stop();
    });
    const LoopOutcome outcome
        = run_loop_to_end(config, RunOptions{.gpu = config.gpu}, [] { return 0.0F; }, stop.get_token());
    watcher.join();
    ::unsetenv("WATCHDOG_USEC");
    ::unsetenv("WATCHDOG_PID");
    EXPECT_TRUE(outcome.ended && outcome.status);
    EXPECT_GE(std::ranges::count(seen, std::string("WATCHDOG=1")), 3) << ::testing::PrintToString(seen);
}

// The signal arrives during an hour's wait. A second pass within the minute shows that the reload
// cut that wait short and did not merely set the length of the next one.
TEST(RunLoop, ReloadsOnSighupBeforeTheNextPassKeepingTheCount)
{
    testing::NotifySocket socket;
    const AppConfig config = skipping_config();
    AppConfig reloaded = config;
    // The shortest interval allowed, so it is used as given and keeps the test short.
    reloaded.compute.interval_sec = 5;
    std::atomic<int> loads = 0;
    std::stop_source stop;
    std::vector<std::string> before;
    std::vector<std::string> after;
    std::jthread watcher([&] {
        // Waiting for this message first ensures the loop is running, and handling SIGHUP, before
        // the signal is sent.
        before = socket.until("STATUS=pass 1 at ", 60s);
        ::kill(::getpid(), SIGHUP);
        after = socket.until("STATUS=pass 2 at ", 60s);
        stop.request_stop();
    });
    const LoopOutcome outcome = run_loop_to_end(
        config,
        RunOptions{.gpu = config.gpu,
            .reload =
                [&] {
                    ++loads;
                    return Result<AppConfig>(reloaded);
                }},
        [] { return 0.0F; }, stop.get_token());
    watcher.join();
    EXPECT_TRUE(outcome.ended && outcome.status);
    EXPECT_EQ(loads, 1);
    EXPECT_FALSE(has_prefix(before, "RELOADING=1")) << ::testing::PrintToString(before);
    // The hour's wait was cut to the new five seconds, and the passes went on counting.
    ASSERT_GE(after.size(), 3U) << ::testing::PrintToString(after);
    EXPECT_TRUE(after[0].starts_with("RELOADING=1\nMONOTONIC_USEC=")) << after[0];
    // READY=1 marks the end of the reload. The search for the second pass starts from it, so a
    // pass begun before the reload was finished would not be found.
    const auto ready = std::ranges::find_if(after, [](const std::string& m) { return m.starts_with("READY=1"); });
    ASSERT_NE(ready, after.end()) << ::testing::PrintToString(after);
    EXPECT_TRUE(std::find_if(ready, after.end(),
                    [](const std::string& m) { return m.starts_with("STATUS=pass 2 running since "); })
        != after.end())
        << ::testing::PrintToString(after);
    EXPECT_TRUE(after.back().starts_with("STATUS=pass 2 at ")) << ::testing::PrintToString(after);
}

// A signal in mid-pass must not change the configuration under that pass: it is held until the
// pass has reported its result, and acted on before the next one starts.
TEST(RunLoop, ASighupDuringAPassReloadsWhenThePassHasEnded)
{
    testing::NotifySocket socket;
    const AppConfig config = skipping_config();
    AppConfig reloaded = config;
    reloaded.compute.interval_sec = 5;
    std::stop_source stop;
    std::vector<std::string> seen;
    std::jthread watcher([&] {
        seen = socket.until("STATUS=pass 2 at ", 60s);
        stop.request_stop();
    });
    // The first pass's CPU measurement is where the SIGHUP comes.
    std::atomic<int> measured = 0;
    const LoopOutcome outcome = run_loop_to_end(
        config, RunOptions{.gpu = config.gpu, .reload = [&] { return Result<AppConfig>(reloaded); }},
        [&] {
            // Only the first measurement sends the signal. The second pass has to run undisturbed,
            // as its result is what ends the test.
            if (++measured == 1) {
                ::kill(::getpid(), SIGHUP);
            }
            return 0.0F;
        },
        stop.get_token());
    watcher.join();
    EXPECT_TRUE(outcome.ended && outcome.status);
    // Gives the position of the first message with the prefix, or the number of messages if there
    // is none. That is why the reload message is checked against the size before positions are
    // compared.
    const auto at = [&seen](std::string_view prefix) {
        return std::ranges::find_if(seen, [prefix](const std::string& m) { return m.starts_with(prefix); })
            - seen.begin();
    };
    const auto pass_ended = at("STATUS=pass 1 at ");
    const auto reloading = at("RELOADING=1");
    ASSERT_LT(reloading, std::ssize(seen)) << ::testing::PrintToString(seen);
    EXPECT_LT(pass_ended, reloading) << ::testing::PrintToString(seen);
    EXPECT_LT(reloading, at("STATUS=pass 2 running since ")) << ::testing::PrintToString(seen);
}

}  // namespace
}  // namespace vindrel
