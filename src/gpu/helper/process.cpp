/*
 * Runs the GPU helper as a child process and turns its end into either the answer's bytes or an
 * error. run_gpu_helper spawns the child in its own process group, polls the two pipes, the stop
 * request and the child's end against one deadline, then kills the group and reaps the child. The
 * kill must come before the reaping, after which the process id could belong to someone else. A
 * child that outlasts its kill goes into a locked list that the next run goes through. The two
 * classifiers at the end recognise errors by the words put into them here.
 */
#include "gpu/helper/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "gpu/helper/answer.hpp"

extern char** environ;

namespace vindrel {
namespace {

constexpr std::string_view timed_out_words = " did not finish within ";
constexpr std::string_view signal_words = " ended by signal ";
constexpr std::string_view status_words = " ended with status ";

// The descriptor the helper writes its answer on.
constexpr int answer_descriptor = 3;

// How long a killed helper is waited for before it is left to be reaped by a later run: one stuck in a driver call
// that ignores even SIGKILL must not hold the command.
constexpr std::chrono::seconds reap_wait{5};

// Standard error kept for the quote; the rest is read and dropped, so the helper never blocks writing it.
constexpr std::size_t kept_stderr = 4096;

// Children killed but not yet reaped, reaped without waiting at the next run.
std::mutex unreaped_lock;
std::vector<pid_t> unreaped;

void reap_left_over()
{
    const std::scoped_lock lock(unreaped_lock);
    // With WNOHANG, 0 means the child still runs and stays listed. Its own pid means it was reaped
    // just now, and -1 that there is nothing to wait for; both take it off the list.
    std::erase_if(unreaped, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

// A descriptor closed when this goes.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int owned)
        : fd(owned)
    {
    }
    Descriptor(Descriptor&& other) noexcept
        : fd(std::exchange(other.fd, -1))
    {
    }
    Descriptor& operator=(Descriptor&&) = delete;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { close(); }
    // The field is cleared as the descriptor is closed, so the destructor after an early close
    // cannot close a number that has since been given to another file.
    void close()
    {
        if (fd >= 0) {
            ::close(std::exchange(fd, -1));
        }
    }
};

struct Pipe {
    Descriptor read;
    Descriptor write;
};

Result<Pipe> open_pipe()
{
    std::array<int, 2> ends{};
    // O_CLOEXEC keeps the ends out of programs started elsewhere in the process; the copies made
    // for the helper by adddup2 do not carry the flag.
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
        return fail("could not open a pipe to the GPU helper", os_error_text(errno));
    }
    Pipe pipe;
    pipe.read.fd = ends[0];
    pipe.write.fd = ends[1];
    return pipe;
}

// The spawn's settings, released with this.
struct SpawnSettings {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    SpawnSettings()
    {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;
    ~SpawnSettings()
    {
        ::posix_spawnattr_destroy(&attributes);
        ::posix_spawn_file_actions_destroy(&actions);
    }
};

std::string signal_text(int signal_number)
{
    // Null for a number the C library has no name for; signal 11 becomes "11 (SIGSEGV)".
    const char* abbreviation = ::sigabbrev_np(signal_number);
    return std::to_string(signal_number) + (abbreviation != nullptr ? " (SIG" + std::string(abbreviation) + ")" : "");
}

// The first line of what the helper wrote to standard error, cut to the quote's length; nothing when it wrote none.
std::optional<std::string> first_line(const std::string& err)
{
    std::string line = err.substr(0, err.find('\n'));
    if (line.size() > helper_stderr_quote) {
        line.resize(helper_stderr_quote);
    }
    if (line.empty()) {
        return std::nullopt;
    }
    return line;
}

std::unexpected<Error> ended_with(std::string message, const std::string& err)
{
    if (const auto line = first_line(err)) {
        return fail(std::move(message), *line);
    }
    return fail(std::move(message));
}

// Reads what is there from `fd` into `into` up to `keep` bytes, dropping the rest; false at the end of the stream.
bool drain(int fd, std::string& into, std::size_t keep)
{
    std::array<char, 65536> buffer{};
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
        // An interrupted read or an empty non-blocking pipe is not the end of the stream; any
        // other error is treated as one.
        return errno == EINTR || errno == EAGAIN;
    }
    if (n == 0) {
        return false;
    }
    // With 4096 to keep and 4000 held, a read of 500 bytes adds 96; the comparison keeps the
    // subtraction from wrapping.
    const auto room = keep > into.size() ? keep - into.size() : 0;
    into.append(buffer.data(), std::min(room, static_cast<std::size_t>(n)));
    return true;
}

}  // namespace

std::filesystem::path installed_gpu_helper()
{
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return self.parent_path().parent_path() / "lib" / "vindrel" / gpu_helper_name;
}

Result<std::vector<std::byte>> run_gpu_helper(
    const std::filesystem::path& program, const std::vector<std::string>& request, const HelperRun& run)
{
    reap_left_over();
    auto answer_pipe = open_pipe();
    auto err_pipe = answer_pipe ? open_pipe() : Result<Pipe>(std::unexpected(answer_pipe.error()));
    if (!err_pipe) {
        return error_of(err_pipe);
    }
    Descriptor stop_event{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    if (stop_event.fd < 0) {
        return fail("could not watch the stop request", os_error_text(errno));
    }

    // The actions run in the child in the order they are added. Standard output joins standard
    // error's pipe, so stray prints cannot mix into the answer on descriptor 3. Descriptors from 4
    // up are closed last, once the pipe ends have been copied.
    SpawnSettings settings;
    ::posix_spawn_file_actions_addopen(&settings.actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&settings.actions, err_pipe->write.fd, 1);
    ::posix_spawn_file_actions_adddup2(&settings.actions, err_pipe->write.fd, 2);
    ::posix_spawn_file_actions_adddup2(&settings.actions, answer_pipe->write.fd, answer_descriptor);
    ::posix_spawn_file_actions_addclosefrom_np(&settings.actions, answer_descriptor + 1);
    // A blocked or ignored signal stays so across an exec, so the helper gets an empty mask and
    // default handling of the four signals below. Process group 0 makes it the leader of a new
    // group numbered like its pid, which the later kill of -pid relies on.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal_number : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD}) {
        sigaddset(&defaults, signal_number);
    }
    ::posix_spawnattr_setflags(
        &settings.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    ::posix_spawnattr_setpgroup(&settings.attributes, 0);
    ::posix_spawnattr_setsigmask(&settings.attributes, &none);
    ::posix_spawnattr_setsigdefault(&settings.attributes, &defaults);

    // The helper ends itself when this process goes; it checks it was started by this one.
    std::vector<std::string> words{program.string(), std::to_string(::getpid())};
    words.insert(words.end(), request.begin(), request.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (const int spawned
        = ::posix_spawn(&pid, program.c_str(), &settings.actions, &settings.attributes, argv.data(), environ);
        spawned != 0) {
        return fail("could not start the GPU helper " + program.string(), os_error_text(spawned));
    }
    answer_pipe->write.close();
    err_pipe->write.close();
    // A pidfd turns readable when the child ends, so one poll can wait for that and the pipes
    // together. If the call fails, -1 selects the slower path of short waits.
    Descriptor pidfd{static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))};

    // Declared after stop_event and so destroyed before it: the destructor waits for a callback
    // running on another thread, which keeps the descriptor open for its write. If the stop was
    // requested already, the callback runs right here and the first poll sees it.
    const std::stop_callback on_stop(run.stop, [fd = stop_event.fd] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
    });

    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + run.timeout;
    bool stopping = false;
    bool cut_by_stop = false;
    bool oversized = false;
    std::string answer;
    std::string err;
    bool exited = false;
    // Includes the header. The reads below keep at most one byte more than this, which is enough
    // to tell that an answer is too long.
    const std::size_t answer_limit = answer_header_bytes + max_answer_body;
    // Whether the helper has ended, leaving it unreaped: its process group stays its own until it is reaped.
    const auto has_ended = [pid] {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    };
    while (!exited) {
        const auto now = Clock::now();
        if (now >= deadline || oversized) {
            break;
        }
        // poll skips an entry with a negative descriptor and reports no events for it, so closed
        // pipes, a stop already seen and a missing pidfd drop out without shifting the indices.
        std::array<pollfd, 4> watched{{
            {answer_pipe->read.fd, POLLIN, 0},
            {err_pipe->read.fd, POLLIN, 0},
            {stopping ? -1 : stop_event.fd, POLLIN, 0},
            {pidfd.fd, POLLIN, 0},
        }};
        // Rounded up, since 0.4 ms cut to 0 would make the loop spin until the deadline.
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        // Without a pidfd the child's end is looked for between short waits.
        if (pidfd.fd < 0) {
            wait = std::min(wait, std::chrono::milliseconds(20));
        }
        const int ready = ::poll(watched.data(), watched.size(), static_cast<int>(wait.count()));
        if (ready < 0 && errno != EINTR) {
            break;
        }
        // Tests for any event, not just POLLIN: a closed writer shows as POLLHUP, and the read
        // then returns 0 and the pipe is closed here.
        if (watched[0].revents != 0 && !drain(answer_pipe->read.fd, answer, answer_limit + 1)) {
            answer_pipe->read.close();
        }
        oversized = answer.size() > answer_limit;
        if (watched[1].revents != 0 && !drain(err_pipe->read.fd, err, kept_stderr)) {
            err_pipe->read.close();
        }
        if (watched[2].revents != 0 && !stopping) {
            stopping = true;
            // The stop can only shorten the run. If less time is left than the grace, the deadline
            // stays and the end is reported as a timeout.
            if (const auto last_chance = Clock::now() + helper_stop_grace; last_chance < deadline) {
                deadline = last_chance;
                cut_by_stop = true;
            }
        }
        if (watched[3].revents != 0 || pidfd.fd < 0) {
            exited = has_ended();
        }
    }
    // What the helper wrote before it ended is still in the pipes, unless a process it started holds them open.
    if (exited) {
        for (Descriptor* pipe : {&answer_pipe->read, &err_pipe->read}) {
            if (pipe->fd >= 0) {
                ::fcntl(pipe->fd, F_SETFL, O_NONBLOCK);
            }
        }
        if (answer_pipe->read.fd >= 0) {
            std::array<char, 65536> buffer{};
            for (ssize_t n = 0; !oversized && (n = ::read(answer_pipe->read.fd, buffer.data(), buffer.size())) > 0;) {
                // The loop runs only while the answer is within the limit, so the subtraction
                // gives at least 1; the byte past the limit sets oversized and ends the loop.
                answer.append(buffer.data(), std::min(static_cast<std::size_t>(n), answer_limit + 1 - answer.size()));
                oversized = answer.size() > answer_limit;
            }
        }
        if (err_pipe->read.fd >= 0) {
            drain(err_pipe->read.fd, err, kept_stderr);
        }
    }
    // Everything the helper started ends with it; its group is still its own, as it is not reaped yet.
    ::kill(-pid, SIGKILL);
    std::optional<int> status;
    const auto try_reap = [&] {
        int raw = 0;
        if (::waitpid(pid, &raw, WNOHANG) == pid) {
            status = raw;
        }
    };
    if (exited) {
        int raw = 0;
        if (::waitpid(pid, &raw, 0) == pid) {
            status = raw;
        }
    } else {
        ::kill(pid, SIGKILL);
        if (pidfd.fd >= 0) {
            pollfd ended{pidfd.fd, POLLIN, 0};
            ::poll(&ended, 1, static_cast<int>(std::chrono::milliseconds(reap_wait).count()));
            try_reap();
        } else {
            for (auto until = Clock::now() + reap_wait; !status && Clock::now() < until;) {
                ::usleep(10000);
                try_reap();
            }
        }
        if (!status) {
            const std::scoped_lock lock(unreaped_lock);
            unreaped.push_back(pid);
        }
        if (oversized) {
            return fail("the GPU helper's answer is malformed");
        }
        if (cut_by_stop) {
            return fail(run.subject + " did not finish within " + std::to_string(helper_stop_grace.count())
                + " s of the stop request; its process was stopped");
        }
        return fail(run.subject + std::string(timed_out_words) + std::to_string(run.timeout.count())
            + " s; its process was stopped");
    }
    if (!status) {
        return fail(run.subject + " ended, and how could not be read");
    }
    // Tested before the exit status, so an oversized answer is reported as malformed even when the
    // helper crashed after writing it.
    if (oversized) {
        return fail("the GPU helper's answer is malformed");
    }
    if (WIFSIGNALED(*status)) {
        return ended_with(run.subject + std::string(signal_words) + signal_text(WTERMSIG(*status)), err);
    }
    if (WIFEXITED(*status) && WEXITSTATUS(*status) != 0) {
        return ended_with(run.subject + std::string(status_words) + std::to_string(WEXITSTATUS(*status)), err);
    }
    // Reached only after exit status 0. The bytes may be empty; judging their form is left to the
    // decoders.
    const auto* bytes = reinterpret_cast<const std::byte*>(answer.data());
    return std::vector<std::byte>(bytes, bytes + answer.size());
}

// Searches the whole chain, so the message is found at any depth. It matches only if the run's
// subject began with "GPU ": "GPU round did not finish within 30 s; its process was stopped" does.
// The message for a run cut by a stop request has the same words and ending and matches too.
bool helper_timed_out(const Error& error)
{
    return std::ranges::any_of(error.chain, [](const std::string& message) {
        return message.starts_with("GPU ") && message.find(timed_out_words) != std::string::npos
            && message.ends_with("; its process was stopped");
    });
}

// Tests no ending, as these messages close with a varying number or name: "GPU round ended by
// signal 11 (SIGSEGV)" and "GPU round ended with status 2" both match.
bool helper_crashed(const Error& error)
{
    return std::ranges::any_of(error.chain, [](const std::string& message) {
        return message.starts_with("GPU ")
            && (message.find(signal_words) != std::string::npos || message.find(status_words) != std::string::npos);
    });
}

}  // namespace vindrel
