// Name lookups against a name server that never answers: the client's limits must hold whatever the resolver
// does. Each case runs in a child process with a network and mount namespace of its own, where /etc/resolv.conf
// names a silent server on the child's private loopback interface.
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "api/http_client.hpp"
#include "core/error.hpp"
#include "support/process.hpp"

namespace vindrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// glibc asks this server 5 times for 30 s each before getaddrinfo gives up: 150 s.
constexpr const char* patient_resolver = "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n";
// glibc asks this server once for 1 s.
constexpr const char* brief_resolver = "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
constexpr const char* endpoint = "https://results.invalid-host.test/api/gpu-vindrel/submit";
// How long one wait may take here: far past the injected limits and the brief resolver's 1 s, far below 150 s.
constexpr auto allowed = 5s;
// The parent gives up on a child that takes longer than all its waits may.
constexpr auto child_deadline = 4 * allowed;

HttpTransport short_limits()
{
    HttpTransport transport;
    transport.connect_timeout = 300ms;
    transport.total_timeout = 600ms;
    return transport;
}

void write_all(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

// Why the private network could not be set up, or nothing once it stands: the namespaces, / private so that
// the bind mount stays there, `lo` up, the resolver configuration in place and a bound UDP port 53 on which
// no reply is ever sent.
std::string enter_silent_network(const std::string& resolv_conf)
{
    const auto why = [](const char* step) { return std::string(step) + ": " + std::strerror(errno); };
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        return why("unshare");
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return why("making / private");
    }
    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq loopback{};
    std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
    if (control < 0 || ::ioctl(control, SIOCGIFFLAGS, &loopback) != 0) {
        return why("reading the flags of lo");
    }
    loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP);
    if (::ioctl(control, SIOCSIFFLAGS, &loopback) != 0) {
        return why("bringing lo up");
    }
    ::close(control);
    if (::mount(resolv_conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
        return why("binding over /etc/resolv.conf");
    }
    // Left open until the child ends: queries queue up unread.
    const int server = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (server < 0 || ::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return why("binding 127.0.0.1:53");
    }
    return {};
}

// One line per call: its name, the milliseconds it took and its outermost error (or "ok").
std::string timed(const char* name, auto call)
{
    const auto start = Clock::now();
    const auto outcome = call();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return std::string(name) + " " + std::to_string(took.count()) + " "
        + (outcome ? std::string("ok") : outcome.error().message()) + "\n";
}

// What the child reported: "skip <reason>" or one line per call; `ended` is false when it missed the deadline.
struct ChildReport {
    bool ended = false;
    std::string text;
};

// Runs `calls` in a child inside the silent network, with `resolver` as its resolv.conf, and collects the lines
// they return.
ChildReport run_in_silent_network(const char* resolver, const std::function<std::string()>& calls)
{
    const testing::TempDir dir;
    testing::write_file(dir.path() / "resolv.conf", resolver);
    const std::string resolv_conf = (dir.path() / "resolv.conf").string();
    std::array<int, 2> pipe{};
    if (::pipe2(pipe.data(), O_CLOEXEC) != 0) {
        return {true, "skip pipe: " + std::string(std::strerror(errno))};
    }
    const pid_t child = ::fork();
    if (child < 0) {
        const std::string why = "fork: " + std::string(std::strerror(errno));
        ::close(pipe[0]);
        ::close(pipe[1]);
        return {true, why};
    }
    if (child == 0) {
        ::close(pipe[0]);
        if (const std::string failed = enter_silent_network(resolv_conf); !failed.empty()) {
            write_all(pipe[1], "skip " + failed + "\n");
            ::_exit(0);
        }
        write_all(pipe[1], calls());
        // Skips the exit handlers: the parent's state is not the child's to tear down, and the detached
        // resolver threads end with the process.
        ::_exit(0);
    }
    ::close(pipe[1]);
    ChildReport report;
    const auto deadline = Clock::now() + child_deadline;
    while (!report.ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd ready{pipe[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buffer[512];
        const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
        report.ended = n <= 0;
        report.text.append(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    ::close(pipe[0]);
    if (!report.ended) {
        ::kill(child, SIGKILL);
    }
    ::waitpid(child, nullptr, 0);
    return report;
}

// The threads of this process, as the kernel counts them.
int thread_count()
{
    std::istringstream status(testing::read_file("/proc/self/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Threads:")) {
            return std::stoi(line.substr(8));
        }
    }
    return 0;
}

class SilentNameServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "skipped: a private network and mount namespace needs root";
        }
    }

    // What the child reported; skips the test when it could not set up the network.
    std::string report_of(const char* resolver, const std::function<std::string()>& calls)
    {
        const auto [ended, report] = run_in_silent_network(resolver, calls);
        EXPECT_TRUE(ended) << "the child was still waiting for the name server after "
                           << std::chrono::seconds(child_deadline).count() << " s; reported by then: " << report;
        if (report.starts_with("skip ")) {
            skip_reason_ = report.substr(5);
        }
        return ended ? report : std::string();
    }

    std::string skip_reason_;
};

TEST_F(SilentNameServer, EndsEveryCallAtTheConnectionLimit)
{
    const std::string report = report_of(patient_resolver, [] {
        const HttpTransport transport = short_limits();
        const HttpPost post{endpoint, "", "{}"};
        return timed("post", [&] { return post_json(post, transport); })
            + timed("check", [&] { return check_connection(endpoint, transport); });
    });
    if (!skip_reason_.empty()) {
        GTEST_SKIP() << "skipped: no private network here: " << skip_reason_;
    }
    ASSERT_FALSE(report.empty());
    std::istringstream lines(report);
    struct Expected {
        const char* name;
        const char* message;
    } const calls[] = {
        {"post", "submit request failed"},
        {"check", "results.invalid-host.test: no connection within 0.3 s"},
    };
    for (const auto& expected : calls) {
        SCOPED_TRACE(expected.name);
        std::string name;
        long long took_ms = 0;
        std::string message;
        lines >> name >> took_ms >> std::ws;
        std::getline(lines, message);
        EXPECT_EQ(name, expected.name) << report;
        EXPECT_EQ(message, expected.message) << report;
        // At least the connection limit, so the wait was the name server's; far less than its 150 s.
        EXPECT_GE(std::chrono::milliseconds(took_ms), 250ms) << report;
        EXPECT_LT(std::chrono::milliseconds(took_ms), allowed) << report;
    }
}

TEST_F(SilentNameServer, TheResolverThreadLeftBehindEndsWhenGlibcGivesUp)
{
    // Reports the threads beyond the child's own while the call returns, and the milliseconds after it until
    // none is left (or the allowed wait when one still is).
    const std::string report = report_of(brief_resolver, [] {
        const int alone = thread_count();
        const HttpPost post{endpoint, "", "{}"};
        (void)post_json(post, short_limits());
        const int left_behind = thread_count() - alone;
        const auto returned = Clock::now();
        while (thread_count() > alone && Clock::now() - returned < allowed) {
            std::this_thread::sleep_for(10ms);
        }
        const auto ended = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - returned);
        return std::to_string(left_behind) + " " + std::to_string(ended.count()) + "\n";
    });
    if (!skip_reason_.empty()) {
        GTEST_SKIP() << "skipped: no private network here: " << skip_reason_;
    }
    ASSERT_FALSE(report.empty());
    std::istringstream line(report);
    int left_behind = 0;
    long long ended_ms = 0;
    line >> left_behind >> ended_ms;
    // The call returned at its 0.3 s limit while the lookup went on; glibc gave up at 1 s, and the thread with it.
    EXPECT_EQ(left_behind, 1) << report;
    EXPECT_LT(std::chrono::milliseconds(ended_ms), allowed) << report;
}

}  // namespace
}  // namespace vindrel
