#include "gpu/helper/process.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.hpp"

namespace vindrel {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// A helper made of a shell script; it is given this process's id first, as the real one is.
class HelperProcess : public ::testing::Test {
protected:
    std::filesystem::path script(const std::string& body) const
    {
        const auto path = dir_.path() / "helper.sh";
        testing::write_file(path, "#!/bin/sh\n" + body + "\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }

    [[nodiscard]] const std::filesystem::path& dir() const { return dir_.path(); }

private:
    TempDir dir_;
};

TEST_F(HelperProcess, ReturnsWhatTheHelperWroteOnItsAnswerDescriptor)
{
    const auto answer = run_gpu_helper(script("printf 'answer:%s' \"$2\" >&3"), {"survey"}, {"GPU round", 60s, {}});
    ASSERT_TRUE(answer) << render_chain(answer.error());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer->data()), answer->size()), "answer:survey");
}

TEST_F(HelperProcess, NamesHowAHelperEndedWithTheFirstLineOfItsErrorsCut)
{
    const std::string long_line(300, 'x');
    const struct {
        std::string body;
        std::vector<std::string> chain;
    } cases[] = {
        {"echo 'thread main panicked' >&2; echo second >&2; exit 3",
            {"GPU round ended with status 3", "thread main panicked"}},
        {"kill -SEGV $$", {"GPU round ended by signal 11 (SIGSEGV)"}},
        {"echo " + long_line + " >&2; kill -ABRT $$",
            {"GPU round ended by signal 6 (SIGABRT)", std::string(helper_stderr_quote, 'x')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto answer = run_gpu_helper(script(c.body), {}, {"GPU round", 60s, {}});
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().chain, c.chain);
        EXPECT_TRUE(helper_crashed(answer.error()));
        EXPECT_FALSE(helper_timed_out(answer.error()));
    }
}

// At the deadline the whole group goes: the helper and what it started.
TEST_F(HelperProcess, StopsAHelperAtItsDeadlineWithEverythingItStarted)
{
    const auto started = dir() / "started";
    const auto begin = std::chrono::steady_clock::now();
    const auto answer
        = run_gpu_helper(script("sleep 1000 & echo $! > " + started.string() + "; wait"), {}, {"GPU round", 1s, {}});
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
    ASSERT_FALSE(answer);
    EXPECT_EQ(
        answer.error().chain, std::vector<std::string>{"GPU round did not finish within 1 s; its process was stopped"});
    EXPECT_TRUE(helper_timed_out(answer.error()));
    const std::string grandchild = testing::read_file(started);
    ASSERT_FALSE(grandchild.empty());
    const auto alive = [&] {
        const std::string stat = testing::read_file("/proc/" + std::to_string(std::stoi(grandchild)) + "/stat");
        // Gone, or a zombie its parent, now gone too, left to be reaped by init.
        return !stat.empty() && stat.find(") Z") == std::string::npos;
    };
    for (const auto until = std::chrono::steady_clock::now() + 10s;
        alive() && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE(alive());
}

// Standard input from /dev/null, its output and errors to the pipe, its answer on 3 and nothing else; a process
// group of its own.
TEST_F(HelperProcess, InheritsNoDescriptorButItsOwnAndLeadsItsOwnGroup)
{
    // The shell's own descriptors close at exec; ls reads the list through one of its own, the next free: 4.
    const auto answer = run_gpu_helper(script("echo $$ >&3; cut -d' ' -f5 /proc/self/stat >&3; "
                                              "readlink /proc/self/fd/0 >&3; exec ls /proc/self/fd >&3"),
        {}, {"GPU round", 60s, {}});
    ASSERT_TRUE(answer) << render_chain(answer.error());
    const std::string text(reinterpret_cast<const char*>(answer->data()), answer->size());
    const auto first = text.find('\n');
    const auto second = text.find('\n', first + 1);
    EXPECT_EQ(text.substr(0, first), text.substr(first + 1, second - first - 1)) << text;
    EXPECT_EQ(text.substr(second + 1), "/dev/null\n0\n1\n2\n3\n4\n");
}

TEST_F(HelperProcess, AProgramThatCannotBeStartedIsAFailure)
{
    const auto answer = run_gpu_helper(dir() / "absent", {}, {"GPU round", 60s, {}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), "could not start the GPU helper " + (dir() / "absent").string());
}

}  // namespace
}  // namespace vindrel
