// Runs the built binary the way a contributor does, with a temporary HOME.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "api/loopback_server.hpp"
#include "config/config.hpp"
#include "support/process.hpp"

namespace vindrel {
namespace {

using testing::http_response;
using testing::LoopbackServer;
using testing::ProcessResult;
using testing::ReceivedRequest;
using testing::RunSpec;
using testing::ServerConnection;
using testing::TempDir;
using testing::run_vindrel;
using namespace std::chrono_literals;

// Counts newline characters, so a last line without its newline is not counted. The tests compare
// the result with 11, the length of a full round report, and with 1 for a skip line.
std::size_t count_lines(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(Binary, SeparatesOutputAndStatusByOutcome)
{
    TempDir home;
    // Each case fixes the exit status and, for both streams, whether anything is written at all. A
    // success that also warns on stderr therefore fails, just as an error printed to stdout does.
    // The value 4294967296 is one more than 32 bits can hold.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        bool stdout_used;
        bool stderr_used;
    } const cases[] = {
        {"no arguments", {}, 2, false, true},
        {"version", {"--version"}, 0, true, false},
        {"help", {"help"}, 0, true, false},
        {"usage error", {"bench", "--configs=4294967296"}, 2, false, true},
        {"flag given a value runs nothing", {"bench", "--no-submit=false"}, 2, false, true},
        {"unknown subcommand", {"launch"}, 2, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = run_vindrel({.args = c.args, .home = home.path()});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(!r.out.empty(), c.stdout_used) << r.out;
        EXPECT_EQ(!r.err.empty(), c.stderr_used) << r.err;
    }
}

TEST(Binary, InitWritesTheConfigurationUnderHome)
{
    TempDir home;
    const ProcessResult r = run_vindrel({.args = {"init", "--display-name", "  <Ada>  "}, .home = home.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto path = home.path() / ".vindrel" / "config.toml";
    // The whole of stdout is compared, so a further line or a missing newline fails too.
    EXPECT_EQ(r.out, "Config written: " + path.string() + "\n");
    EXPECT_TRUE(r.err.empty());
    // The name is read back through load_config, so the test shows that blanks and angle brackets
    // are gone after the round trip, not which of the two steps removed them.
    const auto config = load_config(path);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->user.display_name, "Ada");
}

TEST(Binary, BenchWithoutAFileUsesDefaultsAndCreatesNothing)
{
    TempDir home;
    const ProcessResult r = run_vindrel({.args = {"bench", "--no-submit", "--configs", "64"}, .home = home.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_lines(r.out), 11U) << r.out;
    EXPECT_TRUE(r.out.starts_with("Vindrel Native bench\n")) << r.out;
    // The newline at the front ties the match to the start of a line, and the one after 1024 keeps
    // a longer number such as 10240 from matching. No option sets the bars, so that figure comes
    // from the defaults.
    EXPECT_NE(r.out.find("\n  configs: 64\n  bars: 1024\n"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("  submit: skipped\n")) << r.out;
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".vindrel"));
}

TEST(Binary, BadConfigurationEndsTheCommandBeforeAnyWork)
{
    TempDir home;
    const auto path = home.path() / ".vindrel" / "config.toml";
    // The table header lacks its closing bracket, so the text is not valid TOML.
    testing::write_file(path, "[user\n");
    // The first element spells out its type because the list's element type is deduced from it;
    // the plain brace list after it is then converted.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"bench"}, {"run", "--once"}}) {
        SCOPED_TRACE(args.front());
        const ProcessResult r = run_vindrel({.args = args, .home = home.path()});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.out.empty()) << r.out;
        // Just the start is compared: what follows the four-blank indent is the detailed cause,
        // which this test leaves open.
        EXPECT_TRUE(r.err.starts_with("Error: invalid config TOML at " + path.string() + "\n\nCaused by:\n    "))
            << r.err;
    }
}

TEST(Binary, DeeplyNestedConfigurationIsAnErrorNotACrash)
{
    TempDir home;
    const auto path = home.path() / ".vindrel" / "config.toml";
    // Joins `levels` copies of "a" with dots. The string starts with one copy, so the loop starts
    // at 1: three levels give "a.a.a".
    const auto dotted_key = [](std::size_t levels) {
        std::string out = "a";
        for (std::size_t i = 1; i < levels; ++i) {
            out += ".a";
        }
        return out;
    };
    struct Case {
        const char* name;
        std::string text;
    } const cases[] = {
        {"table header", "[" + dotted_key(50000) + "]\n"},
        {"dotted key", dotted_key(100000) + " = 1\n"},
        {"arrays", "x = " + std::string(100000, '[') + std::string(100000, ']') + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_file(path, c.text);
        const ProcessResult r = run_vindrel({.args = {"bench", "--no-submit"}, .home = home.path()});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_EQ(r.err, "Error: invalid config TOML at " + path.string()
                + "\n\nCaused by:\n    the document nests deeper than the limit of 128 levels at line 1\n");
    }
}

TEST(Binary, ConfigurationThatIsAFifoIsRefusedWithoutWaitingForAWriter)
{
    TempDir home;
    const auto path = home.path() / ".vindrel" / "config.toml";
    std::filesystem::create_directories(path.parent_path());
    // mkfifo does not create missing directories, hence the create_directories call before it.
    // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
    // here does.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    testing::RunningProcess bench({.args = {"bench", "--no-submit"}, .home = home.path()});
    // The wait has its own limit, so a command stuck on the FIFO becomes a failed assertion
    // instead of a test that hangs.
    const auto r = bench.wait(30s);
    ASSERT_TRUE(r) << "bench still waits on the FIFO";
    EXPECT_EQ(r->status, 1);
    EXPECT_TRUE(r->out.empty()) << r->out;
    EXPECT_EQ(r->err, "Error: could not read config at " + path.string() + "\n\nCaused by:\n    not a regular file\n");
}

TEST(Binary, RunOnceWithSubmissionOffRunsOneRound)
{
    TempDir home;
    AppConfig config;
    config.api.submit = false;
    // Usage above this limit skips the round, so a limit of 1000% keeps a busy test machine from
    // turning the report into a skip line.
    config.compute.max_cpu_pct = 1000.0F;
    testing::write_file(home.path() / ".vindrel" / "config.toml", to_toml(config));
    const ProcessResult r = run_vindrel({.args = {"run", "--once"}, .home = home.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_lines(r.out), 11U) << r.out;
    EXPECT_TRUE(r.out.ends_with("  submit: skipped\n"));
}

TEST(Binary, RunOnceAboveTheThresholdSkips)
{
    TempDir home;
    AppConfig config;
    // Usage cannot be negative, so even an idle machine is above this limit and the skip is
    // certain.
    config.compute.max_cpu_pct = -1.0F;
    testing::write_file(home.path() / ".vindrel" / "config.toml", to_toml(config));
    const ProcessResult r = run_vindrel({.args = {"run", "--once"}, .home = home.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The measured figure differs from run to run, so only the text on both sides of it is
    // compared. The limit itself is printed with one decimal.
    EXPECT_TRUE(r.out.starts_with("skip: CPU usage ")) << r.out;
    EXPECT_TRUE(r.out.ends_with("% > max_cpu_pct -1.0%\n")) << r.out;
    EXPECT_EQ(count_lines(r.out), 1U);
}

TEST(Binary, UnreachableEndpointIsPrintedAndTheRoundSucceeds)
{
    TempDir home;
    AppConfig config;
    // The test relies on nothing listening on this loopback port, so that the connection fails.
    config.api.endpoint = "http://127.0.0.1:9/submit";
    testing::write_file(home.path() / ".vindrel" / "config.toml", to_toml(config));
    const ProcessResult r = run_vindrel({.args = {"bench", "--configs", "64"}, .home = home.path()});
    // A failed submission does not change the exit status; it shows only in the report's last
    // line.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with("\n  submit_error: submit request failed\n")) << r.out;
}

// A home whose configuration runs a round every pass, never skips and submits nothing.
void write_quiet_config(const TempDir& home, std::uint64_t interval_sec)
{
    AppConfig config;
    config.api.submit = false;
    config.compute.max_cpu_pct = 1000.0F;
    config.compute.interval_sec = interval_sec;
    config.compute.workload = "light";
    testing::write_file(home.path() / ".vindrel" / "config.toml", to_toml(config));
}

TEST(Binary, RunStopsAtOnceOnASignalWhileItWaits)
{
    for (const int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        TempDir home;
        // With an hour between rounds, the process can end within this test's limits only if the
        // signal interrupts the wait.
        write_quiet_config(home, 3600);
        testing::RunningProcess run({.args = {"run"}, .home = home.path()});
        // This is the last line of the report, so once it appears the round's output is complete
        // and the signal does not cut it short.
        ASSERT_TRUE(run.wait_for_output("  submit: skipped\n", 60s));
        const auto signalled = std::chrono::steady_clock::now();
        run.send_signal(signal_number);
        const auto result = run.wait(10s);
        ASSERT_TRUE(result) << "run kept waiting after the signal";
        // The wait above allows 10 seconds, so an exit that comes late but does come is reported
        // here as too slow rather than as no exit.
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5s);
        EXPECT_EQ(result->status, 0) << result->err;
        // Still the 11 lines of one report: the signal neither started another round nor added
        // text to stdout.
        EXPECT_EQ(std::count(result->out.begin(), result->out.end(), '\n'), 11) << result->out;
    }
}

// The endpoint of a server that never answers.
std::string silent_endpoint(const testing::SilentServer& server)
{
    return "http://127.0.0.1:" + std::to_string(server.port()) + "/submit";
}

// Leaves api.submit at its default, and the tests that use this configuration need that default to
// be on.
void write_submitting_config(const TempDir& home, const std::string& endpoint)
{
    AppConfig config;
    config.api.endpoint = endpoint;
    config.compute.max_cpu_pct = 1000.0F;
    config.compute.workload = "light";
    testing::write_file(home.path() / ".vindrel" / "config.toml", to_toml(config));
}

// On how many CPUs a process runs: on one, its only worker thread is busy with the submission.
enum class Cpus { All, One };

// `vindrel run` in the middle of a submission to a server that never answers.
class RunDuringSubmission : public ::testing::TestWithParam<Cpus> {
protected:
    void SetUp() override
    {
        // The server is a member and so exists before SetUp runs; its port is known when the
        // configuration is written.
        write_submitting_config(home, silent_endpoint(server));
        // The process is started here and not as a plain member because it must find the
        // configuration file in place. CPU number 0 is the one it is tied to in the single-CPU
        // case.
        run.emplace(testing::RunSpec{
            .args = {"run"}, .home = home.path(), .only_cpu = GetParam() == Cpus::One ? std::optional(0) : std::nullopt});
        // The output shows that the round is under way, and the connection that the submission has
        // begun. Both are needed before a signal can be said to arrive during it. A fatal failure
        // in SetUp keeps the test body from running.
        ASSERT_TRUE(run->wait_for_output("  cpu: ", 60s));
        ASSERT_TRUE(server.wait_for_connection(60s)) << "the submission never connected";
    }

    // Members are destroyed in reverse order, so the process object goes first, while its home
    // directory and the server still exist.
    testing::SilentServer server;
    TempDir home;
    std::optional<testing::RunningProcess> run;
};

TEST_P(RunDuringSubmission, EndsAtOnceOnASecondSignal)
{
    // Two different signals are sent because two pending signals of the same number can merge into
    // one.
    run->send_signal(SIGINT);
    run->send_signal(SIGTERM);
    const auto result = run->wait(10s);
    // The status is 128 plus the signal number: 130 for SIGINT, 143 for SIGTERM.
    ASSERT_TRUE(result);
    // The kernel may deliver the two in either order; whichever comes second ends the process.
    EXPECT_TRUE(result->status == 128 + SIGTERM || result->status == 128 + SIGINT) << result->status << result->out;
}

INSTANTIATE_TEST_SUITE_P(Cpus, RunDuringSubmission, ::testing::Values(Cpus::All, Cpus::One),
    [](const ::testing::TestParamInfo<Cpus>& info) { return info.param == Cpus::All ? "AllCpus" : "OneCpu"; });

// A TLS handshake with a server that never answers keeps the endpoint check waiting; doctor has no round
// to finish, so the first signal ends it.
TEST(Binary, DoctorEndsAtTheFirstSignal)
{
    for (const int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        testing::SilentServer server;
        TempDir home;
        write_submitting_config(home, "https://127.0.0.1:" + std::to_string(server.port()) + "/submit");
        // Without a Vulkan driver the GPU checks end at once.
        testing::RunningProcess doctor(
            {.args = {"doctor"}, .home = home.path(), .extra_env = {{"VK_ICD_FILENAMES", "/nonexistent.json"}}});
        // Waiting for this text makes the signal arrive after doctor has got this far, not during
        // its start.
        ASSERT_TRUE(doctor.wait_for_output("gpu-records", 60s));
        doctor.send_signal(signal_number);
        const auto result = doctor.wait(5s);
        ASSERT_TRUE(result) << "doctor went on after the signal";
        EXPECT_EQ(result->status, 128 + signal_number) << result->out;
    }
}

TEST(Binary, OutputThatCannotBeWrittenFailsTheCommand)
{
    for (const std::vector<std::string>& args :
        {std::vector<std::string>{"--version"}, {"--help"}, {"help", "bench"}, {"bench", "--help"}}) {
        SCOPED_TRACE(args.front());
        // /dev/full can be opened, but writes to it fail for lack of space. With buffered output
        // that may show only at the flush, so the command has to notice an error there as well.
        const ProcessResult r = run_vindrel({.args = args, .stdout_path = "/dev/full"});
        EXPECT_EQ(r.status, 101);
        EXPECT_NE(r.err.find("failed printing to stdout"), std::string::npos) << r.err;
    }
}

// The signal comes while the server holds its answer back; the round still prints the answer, and the
// command ends with 0 once it has.
TEST(Binary, ARoundInProgressFinishesItsSubmissionOnASignal)
{
    for (const std::vector<std::string>& args : {std::vector<std::string>{"bench"}, {"run"}}) {
        SCOPED_TRACE(args.front());
        LoopbackServer server([](ServerConnection& connection, const ReceivedRequest&) {
            std::this_thread::sleep_for(2s);
            connection.send(http_response(200, "OK", R"({"id":7})"));
        });
        TempDir home;
        write_submitting_config(home, server.url());
        testing::RunningProcess process({.args = args, .home = home.path()});
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        // Polls until the request is recorded or the deadline passes; the assertion below tells
        // the two apart. The signal then falls into the two seconds during which the handler holds
        // its answer back.
        while (server.requests().empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(server.requests().size(), 1U) << "the submission never arrived";
        process.send_signal(SIGTERM);
        const auto result = process.wait(30s);
        ASSERT_TRUE(result) << "the command went on after its round";
        EXPECT_EQ(result->status, 0) << result->err;
        // The server sends the object on one line, and the report prints it indented by two
        // blanks.
        EXPECT_TRUE(result->out.ends_with("  submit: {\n  \"id\": 7\n}\n")) << result->out;
        // A single connection shows that the submission was not repeated and that `run` did not
        // begin another round after the signal.
        EXPECT_EQ(server.connections(), 1U);
    }
}

// Libraries left where the user starts the program: a stand-in that ends the process when it is
// loaded, under the names of a linked library and of the WebGPU library opened at run time, and an
// empty file under the name of another linked library, which the loader would refuse.
TEST(Binary, IgnoresLibrariesInTheWorkingDirectory)
{
    TempDir home;
    TempDir workdir;
    for (const char* name : {"libcurl.so.4", "libwgpu_native.so"}) {
        std::filesystem::copy_file(VINDREL_HOSTILE_LIBRARY, workdir.path() / name);
    }
    testing::write_file(workdir.path() / "libtomlplusplus.so.3", "");
    const ProcessResult r = run_vindrel(
        {.args = {"bench", "--no-submit", "--configs", "64"}, .home = home.path(), .workdir = workdir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    // Other text on stderr is allowed here; only a message containing these words fails the test.
    EXPECT_EQ(r.err.find("working directory"), std::string::npos) << r.err;
    EXPECT_EQ(count_lines(r.out), 11U) << r.out;
}

}  // namespace
}  // namespace vindrel
