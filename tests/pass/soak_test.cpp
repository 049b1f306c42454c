#include "pass/pass.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "api/loopback_server.hpp"
#include "gpu/result.hpp"
#include "support/process.hpp"

namespace vindrel {
namespace {

using testing::http_response;
using testing::LoopbackServer;
using testing::read_file;
using testing::reply_with;

// Many rounds in one process, as `run` does over days: whatever a round fails to give back (memory,
// descriptors, threads of the GPU driver or the HTTP client) piles up. The first rounds fill the
// one-time caches (driver, TLS and allocator state) before the baseline is taken.
constexpr int total_rounds = 200;
constexpr int warm_up_rounds = 10;
// Allocator and driver caches move resident memory a little either way; a leak of even 20 KiB per round
// would cross this over the measured rounds.
constexpr std::int64_t rss_tolerance_kib = 3 * 1024;

// What the soak watches, from /proc/self.
struct Usage {
    std::int64_t rss_kib = 0;
    std::int64_t threads = 0;
    std::int64_t descriptors = 0;
};

// The number after `key:` on its line of /proc/self/status text, 0 when the line is absent.
std::int64_t status_field(std::string_view status, std::string_view key)
{
    for (std::size_t start = 0; start < status.size();) {
        const std::size_t end = std::min(status.find('\n', start), status.size());
        std::string_view line = status.substr(start, end - start);
        start = end + 1;
        if (!line.starts_with(key) || line.substr(key.size(), 1) != ":") {
            continue;
        }
        line.remove_prefix(std::min(line.find_first_not_of(" \t", key.size() + 1), line.size()));
        std::int64_t value = 0;
        std::from_chars(line.data(), line.data() + line.size(), value);
        return value;
    }
    return 0;
}

Usage current_usage()
{
    const std::string status = read_file("/proc/self/status");
    Usage usage{status_field(status, "VmRSS"), status_field(status, "Threads"), 0};
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++usage.descriptors;
    }
    return usage;
}

void print_usage(const char* when, const Usage& usage)
{
    std::printf("soak: %-22s VmRSS %6lld KiB, %3lld threads, %3lld open descriptors\n", when,
        static_cast<long long>(usage.rss_kib), static_cast<long long>(usage.threads),
        static_cast<long long>(usage.descriptors));
}

// Runs one round with submission to a server of its own, which is gone again before the round returns, so
// the server's record of requests does not count against the rounds.
Status run_round(asio::io_context& main_loop, Workers workers, AppConfig config)
{
    const LoopbackServer server(reply_with(http_response(200, "OK", R"({"accepted":true,"rank":7})")));
    config.api.endpoint = server.url();
    std::optional<Result<PassOutcome>> outcome;
    std::exception_ptr crash;
    PassMemory memory;
    const PassHost host = system_pass_host(workers, std::stop_token{});
    main_loop.restart();
    auto pass = run_pass(config, RoundOptions{}, config.gpu, host, SetAside::Never, memory, PassObserver{}, {});
    asio::co_spawn(main_loop, await_into(std::move(pass), outcome), [&](std::exception_ptr error) { crash = error; });
    main_loop.run();
    if (crash) {
        std::rethrow_exception(crash);
    }
    return outcome ? status_of(*outcome) : fail("the round did not finish");
}

std::string mode_line(std::string_view mode)
{
    return "  mode: " + std::string(mode) + "\n";
}

std::size_t count(std::string_view text, std::string_view part)
{
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) {
        ++found;
    }
    return found;
}

TEST(Soak, RoundsGiveBackMemoryDescriptorsAndThreads)
{
    const char* enabled = std::getenv("VINDREL_SOAK");
    if (enabled == nullptr || std::string_view(enabled) != "1") {
        GTEST_SKIP() << "the 200-round soak runs only with VINDREL_SOAK=1";
    }
    const AppConfig config;
    asio::thread_pool workers(2);
    asio::io_context main_loop;

    // The report of every round stays out of the test log; it is checked as a whole afterwards.
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int failed_rounds = 0;
    std::string first_failure;
    Usage baseline;
    Usage halfway;
    for (int round = 1; round <= total_rounds; ++round) {
        if (const Status status = run_round(main_loop, workers.get_executor(), config); !status) {
            if (failed_rounds++ == 0) {
                first_failure = render_chain(status.error());
            }
        }
        if (round == warm_up_rounds) {
            baseline = current_usage();
        } else if (round == (warm_up_rounds + total_rounds) / 2) {
            halfway = current_usage();
        }
    }
    const Usage final_usage = current_usage();
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    workers.join();

    print_usage("after the warm-up", baseline);
    print_usage("halfway", halfway);
    print_usage("after all rounds", final_usage);
    std::printf("soak: %d rounds, %zu on the GPU, %zu on the CPU fallback, %zu answers, %zu submit errors, "
                "%zu bytes on stderr\n",
        total_rounds, count(out, mode_line(gpu_mode_id)), count(out, mode_line(cpu_mode_id)),
        count(out, "  submit: {"), count(out, "  submit_error: "), err.size());

    EXPECT_EQ(failed_rounds, 0) << first_failure;
    EXPECT_EQ(count(out, "  submit: {"), static_cast<std::size_t>(total_rounds)) << out.substr(0, 2000);
    EXPECT_LE(final_usage.rss_kib - baseline.rss_kib, rss_tolerance_kib);
    EXPECT_EQ(final_usage.threads, baseline.threads);
    EXPECT_EQ(final_usage.descriptors, baseline.descriptors);
}

}  // namespace
}  // namespace vindrel
