/*
 * Checks how the process talks to its service manager, which is steered by environment variables:
 * NOTIFY_SOCKET for messages, WATCHDOG_USEC and WATCHDOG_PID for the ping interval. The tests work
 * on the environment of the test process itself, and some start from unset variables, so whatever
 * one sets has to be gone before the next.
 */
#include "system/service_manager.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/notify_socket.hpp"

namespace vindrel {
namespace {

using namespace std::chrono_literals;

TEST(ServiceNotify, SendsEachMessageAsItIsToTheSocketNotifySocketNames)
{
    testing::NotifySocket socket;
    const ServiceNotify notify = system_service_notify();
    // Both messages are sent before either is received, so each has to arrive separately and in
    // order, with the inner newline kept.
    notify("READY=1\nSTATUS=starting");
    notify("WATCHDOG=1");
    EXPECT_EQ(socket.next(10s), "READY=1\nSTATUS=starting");
    EXPECT_EQ(socket.next(10s), "WATCHDOG=1");
}

TEST(ServiceNotify, DoesNothingWithoutAServiceManager)
{
    // Stops the test here if the variable is set, since the next line would then send READY=1 to a
    // real socket.
    ASSERT_EQ(std::getenv("NOTIFY_SOCKET"), nullptr);
    system_service_notify()("READY=1");
}

// Sets the watchdog's variables as the service manager does, for the life of the object.
struct WatchdogVariables {
    WatchdogVariables(const std::string& usec, const std::string& pid)
    {
        ::setenv("WATCHDOG_USEC", usec.c_str(), 1);
        ::setenv("WATCHDOG_PID", pid.c_str(), 1);
    }
    // Unsets the variables instead of restoring earlier values, so objects of this type must not
    // be nested.
    ~WatchdogVariables()
    {
        ::unsetenv("WATCHDOG_USEC");
        ::unsetenv("WATCHDOG_PID");
    }
    WatchdogVariables(const WatchdogVariables&) = delete;
    WatchdogVariables& operator=(const WatchdogVariables&) = delete;
};

TEST(WatchdogPingInterval, IsHalfTheWatchdogTimeSetForThisProcess)
{
    EXPECT_EQ(watchdog_ping_interval(), std::nullopt) << "no watchdog";
    {
        // 600,000,000 µs are 600 s, so the ping is due every 300 s.
        const WatchdogVariables set("600000000", std::to_string(::getpid()));
        EXPECT_EQ(watchdog_ping_interval(), std::chrono::microseconds(300'000'000));
    }
    {
        const WatchdogVariables set("600000000", std::to_string(::getppid()));
        EXPECT_EQ(watchdog_ping_interval(), std::nullopt) << "another process's watchdog";
    }
    {
        const WatchdogVariables set("0", std::to_string(::getpid()));
        EXPECT_EQ(watchdog_ping_interval(), std::nullopt) << "a watchdog time of 0 is none";
    }
}

TEST(MonotonicUsecAssignment, NamesTheMonotonicClockInMicroseconds)
{
    const std::string first = monotonic_usec_assignment();
    ASSERT_TRUE(first.starts_with("MONOTONIC_USEC=")) << first;
    const auto usec = std::stoull(first.substr(std::string("MONOTONIC_USEC=").size()));
    EXPECT_GT(usec, 0U);
    // Two readings may fall in the same microsecond, hence "not less" below.
    const auto later = std::stoull(monotonic_usec_assignment().substr(std::string("MONOTONIC_USEC=").size()));
    EXPECT_GE(later, usec);
}

}  // namespace
}  // namespace vindrel
