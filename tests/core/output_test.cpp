/*
 * Checks when diagnostics carry a priority prefix for the journal and what the prefixed text looks
 * like. A socket pair stands in for the journal: JOURNAL_STREAM names one end, and what was
 * printed is read from the other. The print test points the real standard error at a socket or a
 * pipe, so it changes a descriptor and an environment variable of the whole process while it runs.
 */
#include "core/output.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace vindrel {
namespace {

// "DEVICE:INODE" of the file open as `fd`, as the service manager writes it into JOURNAL_STREAM.
std::string device_and_inode(int fd)
{
    // Zeroed first because a failed fstat is only recorded by EXPECT_EQ and does not end the
    // function; the result is then "0:0".
    struct stat info{};
    EXPECT_EQ(::fstat(fd, &info), 0);
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

TEST(JournalStream, IsTheFileWhoseDeviceAndInodeTheVariableNames)
{
    // Each end of a socket pair is a socket with its own inode, so the name of one end must not
    // match the other.
    int journal[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, journal), 0);
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const std::string named = device_and_inode(journal[0]);

    EXPECT_TRUE(is_journal_stream(journal[0], named.c_str()));
    EXPECT_FALSE(is_journal_stream(journal[1], named.c_str())) << "the other end is another socket";
    EXPECT_FALSE(is_journal_stream(pipe_ends[1], named.c_str())) << "a pipe";
    EXPECT_FALSE(is_journal_stream(journal[0], nullptr)) << "no variable: a terminal, a pipe or a file";
    // A digit put in front changes only the device number: "8:123" would become "18:123".
    const std::string same_inode_other_device = "1" + named;
    for (const std::string& malformed : {std::string(), std::string(":"), named.substr(0, named.find(':')), named + "x",
             " " + named, same_inode_other_device}) {
        SCOPED_TRACE(malformed);
        EXPECT_FALSE(is_journal_stream(journal[0], malformed.c_str()));
    }
    EXPECT_FALSE(is_journal_stream(-1, named.c_str())) << "a closed standard error";
    for (const int fd : {journal[0], journal[1], pipe_ends[0], pipe_ends[1]}) {
        ::close(fd);
    }
}

TEST(WithPriority, PrefixesEveryLineWithItsPriority)
{
    // A blank line inside the text gets a prefix as well, while the final line feed starts no
    // further line. Empty text therefore stays empty instead of becoming a lone prefix.
    struct Case {
        std::string_view text;
        Severity severity;
        std::string_view prefixed;
    } const cases[] = {
        {"warning: gpu.exclude names 3\n", Severity::Warning, "<4>warning: gpu.exclude names 3\n"},
        {"warning: one\nwarning: two\n", Severity::Warning, "<4>warning: one\n<4>warning: two\n"},
        {"Error: failed\n\nCaused by:\n    why\n", Severity::Error,
            "<3>Error: failed\n<3>\n<3>Caused by:\n<3>    why\n"},
        {"", Severity::Error, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(with_priority(c.text, c.severity), c.prefixed);
    }
}

// Standard error replaced by `fd` and JOURNAL_STREAM set to `journal_stream` (unset when null) for the life of this.
class RedirectedStderr {
public:
    RedirectedStderr(int fd, const char* journal_stream)
        : saved_(::dup(STDERR_FILENO))
    {
        // Text still buffered belongs to the old target, so it is flushed before the descriptor
        // changes.
        std::fflush(stderr);
        ::dup2(fd, STDERR_FILENO);
        if (journal_stream != nullptr) {
            ::setenv("JOURNAL_STREAM", journal_stream, 1);
        }
    }
    ~RedirectedStderr()
    {
        // Flushed while the descriptor still points at the replacement, so that what was printed
        // during this object's life arrives there and not on the restored standard error.
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        ::unsetenv("JOURNAL_STREAM");
    }
    // A copy would restore and close the same saved descriptor a second time.
    RedirectedStderr(const RedirectedStderr&) = delete;
    RedirectedStderr& operator=(const RedirectedStderr&) = delete;

private:
    // A duplicate of the original standard error, owned by this object and closed in the
    // destructor.
    int saved_;
};

// What is waiting to be read on `fd`, which must be non-blocking.
std::string pending(int fd)
{
    std::string text;
    char chunk[256];
    // Ends on the first read that gives 0 or -1. A drained non-blocking descriptor gives -1 at
    // once, where a blocking one would wait here for more.
    for (ssize_t got = ::read(fd, chunk, sizeof chunk); got > 0; got = ::read(fd, chunk, sizeof chunk)) {
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
}

TEST(PrintDiagnostic, CarriesThePriorityOnlyWhenStandardErrorIsTheJournal)
{
    int journal[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, journal), 0);
    int pipe_ends[2];
    ASSERT_EQ(::pipe2(pipe_ends, O_NONBLOCK), 0);
    const std::string named = device_and_inode(journal[0]);
    {
        // The inner block ends before the check, so the destructor has flushed and restored
        // standard error by the time pending() reads.
        const RedirectedStderr to_journal(journal[0], named.c_str());
        print_diagnostic(Severity::Warning, "warning: one\nwarning: two\n");
        print_diagnostic(Severity::Error, "Error: failed\n");
        // print_err() takes no severity, so its text stays without a prefix even on the journal.
        print_err("plain\n");
    }
    EXPECT_EQ(pending(journal[1]), "<4>warning: one\n<4>warning: two\n<3>Error: failed\nplain\n");
    {
        // The variable names the journal, but standard error is now a pipe (`2>file`, `2>&1 | …`).
        const RedirectedStderr to_pipe(pipe_ends[1], named.c_str());
        print_diagnostic(Severity::Warning, "warning: one\n");
    }
    EXPECT_EQ(pending(pipe_ends[0]), "warning: one\n");
    {
        // The same socket as in the first block, but the earlier destructors have unset the
        // variable, so nothing marks it as the journal.
        const RedirectedStderr no_variable(journal[0], nullptr);
        print_diagnostic(Severity::Error, "Error: failed\n");
    }
    EXPECT_EQ(pending(journal[1]), "Error: failed\n");
    for (const int fd : {journal[0], journal[1], pipe_ends[0], pipe_ends[1]}) {
        ::close(fd);
    }
}

}  // namespace
}  // namespace vindrel
