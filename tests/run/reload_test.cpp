/*
 * Exercises `reload_run_config` directly, without a run loop or a signal. The fixture opens a run
 * state in a temporary directory, and a test then passes in a loaded configuration, or the error
 * from loading one, and looks at what changed. `config`, `gpu` and `state` are updated in place by
 * a reload that succeeds, so the later steps of a test build on the earlier ones. Warnings gather
 * in a fake host whose clock stands still, while the metrics test opens real sockets on loopback.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "run/run_loop.hpp"
#include "support/process.hpp"

namespace vindrel {
namespace {

using namespace std::chrono_literals;

// A host whose warnings the test keeps.
struct FakeHost {
    std::vector<std::string> warnings;

    // The warning callback captures `this`, so the FakeHost must stay in place and outlive the run
    // state opened with it.
    RunHost host()
    {
        return {.clock =
                    [] {
                        // Midnight UTC at every call: with no time passing, two times in the
                        // record can differ only by the interval added to them.
                        return std::chrono::system_clock::time_point(
                            std::chrono::sys_days(std::chrono::year(2026) / 12 / 17));
                    },
            .warn = [this](std::string_view line) { warnings.emplace_back(line); },
            .pid = 4242};
    }
};

// Whether something accepts connections on the loopback address's `port`.
bool accepts(std::uint16_t port)
{
    // If no socket can be had, `fd` is -1, `connect` fails on it and the answer is false.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port and address go into the structure in network byte order, hence `htons` and `htonl`.
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// A successful listing with nothing in it, not an error: a selector then fails because nothing
// matches it, not because listing failed.
const Result<std::vector<ListedAdapter>> no_adapters = std::vector<ListedAdapter>{};

// Members are destroyed in reverse order, so `state` goes before `fake`, which its warnings are
// written to, and before `dir`, which holds its files.
struct Reload : ::testing::Test {
    testing::TempDir dir;
    FakeHost fake;
    AppConfig config;
    std::unique_ptr<RunState> state;
    GpuConfig gpu;

    // Has to come first in a test, since `state` is null until then. An empty `listen` opens the
    // state without a metrics server.
    void open(const std::string& listen = "")
    {
        config.compute.interval_sec = 60;
        config.metrics.listen = listen;
        auto opened = open_run_state(dir.path(), config, fake.host());
        ASSERT_TRUE(opened) << render_chain(opened.error());
        state = std::move(*opened);
        // The GPU settings in force are kept apart from the file's, because an adapter option may
        // replace the file's choice of adapters.
        gpu = config.gpu;
    }
};

TEST_F(Reload, AValidFileTakesEffectAndKeepsWhatTheRunHasDone)
{
    open();
    before_pass(*state);
    // Sets the next pass to 00:01:00. The reload below has to move it to 00:00:10, counted from
    // the last pass.
    after_pass(*state, 60s);
    AppConfig loaded = config;
    loaded.compute.interval_sec = 10;
    loaded.compute.max_cpu_pct = 12.5F;
    loaded.gpu.max_temp_c = 80;
    EXPECT_TRUE(reload_run_config(config, gpu, std::nullopt, loaded, no_adapters, *state));
    EXPECT_EQ(config, loaded);
    EXPECT_EQ(gpu.max_temp_c, 80U);
    EXPECT_EQ(state->record.passes, 1U) << "the counters are kept";
    EXPECT_EQ(state->record.interval_sec, 10U);
    EXPECT_EQ(state->record.next_pass_at, *state->record.last_pass_at + 10s) << "the wait is the new interval";
    EXPECT_TRUE(state->lock.held());
    // Nothing ran between the reload and this read, so the reload itself must have rewritten the
    // status file.
    EXPECT_EQ(nlohmann::json::parse(testing::read_file(status_file_path(dir.path())))["interval_sec"], 10);
    EXPECT_EQ(fake.warnings, std::vector<std::string>{});
}

TEST_F(Reload, AFileThatDoesNotLoadOrNamesNoAdapterIsOneWarningAndChangesNothing)
{
    open();
    AppConfig unknown_adapter = config;
    // A valid change beside the bad selector: the interval staying at 60 shows that a refused file
    // is not applied in part.
    unknown_adapter.compute.interval_sec = 10;
    unknown_adapter.gpu.adapters = AdapterChoice{.set = AdapterSet::Listed, .selectors = {"7"}};
    // `warning` is compared as a prefix, so the second case leaves open what follows the selector.
    // In the first, the two parts of the error come out joined by a colon.
    struct Case {
        const char* name;
        Result<AppConfig> loaded;
        std::string warning;
    } const cases[] = {
        {"not TOML", fail("invalid config TOML at /home/ada/.vindrel/config.toml", "expected a value"),
            "warning: the configuration was not reloaded: invalid config TOML at /home/ada/.vindrel/config.toml: "
            "expected a value; the one loaded before stays in force\n"},
        {"an adapter that is not there", unknown_adapter,
            "warning: the configuration was not reloaded: no adapter matches the selector 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.warnings.clear();
        // Both cases share one state. That works because a refused reload leaves it as it was, so
        // the second case starts from the same values.
        const AppConfig before = config;
        EXPECT_FALSE(reload_run_config(config, gpu, std::nullopt, c.loaded, no_adapters, *state));
        EXPECT_EQ(config, before);
        EXPECT_EQ(state->record.interval_sec, 60U);
        ASSERT_EQ(fake.warnings.size(), 1U);
        EXPECT_TRUE(fake.warnings[0].starts_with(c.warning)) << fake.warnings[0];
    }
}

TEST_F(Reload, TheAdapterOptionStillChoosesTheAdapters)
{
    open();
    const AdapterChoice option{.set = AdapterSet::Best};
    AppConfig loaded = config;
    // With no adapters listed, selector 7 makes a reload fail, as in the test above. Here the
    // option takes the place of the file's choice, so the same selector does no harm.
    loaded.gpu.adapters = AdapterChoice{.set = AdapterSet::Listed, .selectors = {"7"}};
    EXPECT_TRUE(reload_run_config(config, gpu, option, loaded, no_adapters, *state));
    EXPECT_EQ(gpu.adapters, option);
}

TEST_F(Reload, AChangedMetricsAddressIsServedInPlaceOfTheOldOne)
{
    // Port 0 lets the system pick a free port; the one it picked is read from `server->port`.
    open("127.0.0.1:0");
    ASSERT_TRUE(state->server);
    const std::uint16_t old_port = state->server->port;
    ASSERT_TRUE(accepts(old_port));

    AppConfig moved = config;
    // Also loopback with a port picked by the system, but written differently from the address in
    // force, so the reload has a change to act on.
    moved.metrics.listen = "localhost:0";
    EXPECT_TRUE(reload_run_config(config, gpu, std::nullopt, moved, no_adapters, *state));
    ASSERT_TRUE(state->server);
    EXPECT_NE(state->server->port, old_port);
    EXPECT_TRUE(accepts(state->server->port));
    EXPECT_FALSE(accepts(old_port)) << "the old address is closed";
    EXPECT_TRUE(published_metrics(*state->board).find("vindrel_") != std::string::npos);
    EXPECT_EQ(fake.warnings, std::vector<std::string>{});

    // 192.0.2.1 (TEST-NET-1) is no address of this host, so it cannot be listened on.
    const std::uint16_t kept_port = state->server->port;
    AppConfig unreachable = config;
    // One bad setting beside a good one: unlike an unknown adapter, an address that cannot be
    // listened on does not refuse the whole file.
    unreachable.metrics.listen = "192.0.2.1:9100";
    unreachable.compute.interval_sec = 20;
    EXPECT_TRUE(reload_run_config(config, gpu, std::nullopt, unreachable, no_adapters, *state));
    EXPECT_EQ(config.compute.interval_sec, 20U) << "the rest of the file takes effect";
    // The configuration goes back to the address still being served, not the one that failed, so
    // it keeps describing the running server.
    EXPECT_EQ(config.metrics.listen, "localhost:0");
    ASSERT_TRUE(state->server);
    EXPECT_EQ(state->server->port, kept_port);
    EXPECT_TRUE(accepts(kept_port));
    ASSERT_EQ(fake.warnings.size(), 1U);
    EXPECT_TRUE(fake.warnings[0].starts_with("warning: could not listen for metrics on 192.0.2.1:9100"))
        << fake.warnings[0];
    EXPECT_TRUE(fake.warnings[0].ends_with("; metrics stay on localhost:0\n")) << fake.warnings[0];

    // The wildcard address of the port served now: the old server holds the port until it stops. The test only
    // binds it, and connects to loopback alone.
    AppConfig wildcard = config;
    // The port is a fixed number this time, so the new server cannot simply be opened beside the
    // old one as with port 0.
    wildcard.metrics.listen = "0.0.0.0:" + std::to_string(kept_port);
    fake.warnings.clear();
    EXPECT_TRUE(reload_run_config(config, gpu, std::nullopt, wildcard, no_adapters, *state));
    EXPECT_EQ(config.metrics.listen, wildcard.metrics.listen);
    ASSERT_TRUE(state->server);
    EXPECT_EQ(state->server->port, kept_port);
    EXPECT_TRUE(accepts(kept_port));
    EXPECT_EQ(fake.warnings, std::vector<std::string>{});

    AppConfig off = config;
    // An empty address turns metrics off: the server is dropped and its port closed.
    off.metrics.listen = "";
    EXPECT_TRUE(reload_run_config(config, gpu, std::nullopt, off, no_adapters, *state));
    EXPECT_FALSE(state->server);
    EXPECT_FALSE(accepts(kept_port));
}

}  // namespace
}  // namespace vindrel
