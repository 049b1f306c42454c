/*
 * Starts child processes for the tests and collects their output, with helpers for temporary
 * directories, files and FIFOs. RunningProcess joins the child to three pipes and spawns it;
 * `pump` then moves whatever is ready into the result, and both waiting methods are loops around
 * it. Output is read only during those calls, so a child that prints a lot can stall on a full
 * pipe until one is made. The destructor kills and reaps a child that `wait` has not reaped.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <thread>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef VINDREL_BINARY
#error "VINDREL_BINARY must name the built vindrel executable"
#endif

namespace vindrel::testing {
namespace {

std::vector<std::string> child_environment(const RunSpec& settings)
{
    std::vector<std::string> env;
    for (const char* kept :
        {"PATH", "LANG", "LD_LIBRARY_PATH", "LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        const char* value = std::getenv(kept);
        // A kept variable that `extra_env` also sets is left out here, so the child does not get
        // two entries of one name.
        if (value != nullptr && !settings.extra_env.contains(kept)) {
            env.push_back(std::string(kept) + "=" + value);
        }
    }
    if (settings.home) {
        env.push_back("HOME=" + settings.home->string());
    }
    for (const auto& [name, value] : settings.extra_env) {
        env.push_back(name + "=" + value);
    }
    return env;
}

// The pointers lead into `texts`, which must stay alive and unchanged while they are used. The
// null at the end is how posix_spawn finds where the list stops.
std::vector<char*> c_strings(std::vector<std::string>& texts)
{
    std::vector<char*> out;
    for (auto& t : texts) {
        out.push_back(t.data());
    }
    out.push_back(nullptr);
    return out;
}

}  // namespace

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vindrel-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so `pattern` holds the real path
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // A test may have taken its own rights on the directory away, which would stop the removal.
    // Both calls report through `ec`, so the destructor does not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

RunningProcess::RunningProcess(const RunSpec& settings)
{
    std::array<int, 2> in_pipe{};
    std::array<int, 2> out_pipe{};
    std::array<int, 2> err_pipe{};
    // Close-on-exec keeps the pipes' original descriptors out of the child; the copies made by
    // dup2 lack the flag and survive as 0, 1 and 2. A child that inherited the write end of its
    // own standard input would never see it end.
    if (::pipe2(in_pipe.data(), O_CLOEXEC) != 0 || ::pipe2(out_pipe.data(), O_CLOEXEC) != 0
        || ::pipe2(err_pipe.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    // The actions run in the order added, so this replaces the pipe just placed on descriptor 1,
    // and `out` stays empty. The file must already exist, as it is opened without O_CREAT, and a
    // relative path is taken from the parent's directory because the change of directory comes
    // later.
    if (settings.stdout_path) {
        posix_spawn_file_actions_addopen(&actions, 1, settings.stdout_path->c_str(), O_WRONLY, 0);
    }
    if (settings.workdir) {
        posix_spawn_file_actions_addchdir_np(&actions, settings.workdir->c_str());
    }
    // The child starts with default signal dispositions and nothing blocked, whatever the test runner set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // Without these flags posix_spawn ignores the mask and the default set given above.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const std::string program = settings.program ? settings.program->string() : VINDREL_BINARY;
    std::vector<std::string> argv_texts{program};
    argv_texts.insert(argv_texts.end(), settings.args.begin(), settings.args.end());
    std::vector<std::string> env_texts = child_environment(settings);
    auto argv = c_strings(argv_texts);
    auto envp = c_strings(env_texts);

    // The child inherits the CPUs of the thread that starts it.
    cpu_set_t own_cpus;
    CPU_ZERO(&own_cpus);
    // The calling thread narrows itself to the one CPU just for the spawn, and gets its saved set
    // back right after it, whether or not the spawn succeeded.
    if (settings.only_cpu) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(*settings.only_cpu, &one);
        if (::sched_getaffinity(0, sizeof own_cpus, &own_cpus) != 0 || ::sched_setaffinity(0, sizeof one, &one) != 0) {
            throw std::runtime_error("could not limit the child to one CPU");
        }
    }
    const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    if (settings.only_cpu) {
        ::sched_setaffinity(0, sizeof own_cpus, &own_cpus);
    }
    // The child's ends of the pipes are closed next. If the parent kept the write ends of the
    // output pipes, `pump` would never reach their end.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (spawned != 0) {
        throw std::runtime_error("posix_spawn failed");
    }
    // The write end is closed after this even when there is no text, so a child that reads its
    // input meets the end instead of waiting.
    if (!settings.stdin_text.empty()) {
        [[maybe_unused]] const auto n = ::write(in_pipe[1], settings.stdin_text.data(), settings.stdin_text.size());
    }
    ::close(in_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
}

RunningProcess::~RunningProcess()
{
    // A reaped child's id may already belong to another process, so it must not be signalled. The
    // wait after the kill leaves no zombie behind.
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    for (const int fd : {out_fd_, err_fd_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

// Makes one poll and at most one read from each stream. A timeout returns true, meaning that more
// may come, so callers must keep their own deadline.
bool RunningProcess::pump(std::chrono::milliseconds timeout)
{
    std::array<pollfd, 2> fds{{{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}}};
    // Pointers to the members, so that closing a stream below marks it -1 there as well; poll
    // skips negative descriptors on later calls.
    std::array<int*, 2> owners{&out_fd_, &err_fd_};
    std::array<std::string*, 2> sinks{&result_.out, &result_.err};
    if (out_fd_ < 0 && err_fd_ < 0) {
        return false;
    }
    if (::poll(fds.data(), fds.size(), static_cast<int>(timeout.count())) <= 0) {
        return true;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
        // A hang-up without data also sets `revents`; the read then returns 0 and the stream is
        // closed.
        if (fds[i].fd < 0 || fds[i].revents == 0) {
            continue;
        }
        char buf[8192];
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
            sinks[i]->append(buf, static_cast<std::size_t>(n));
        } else {
            ::close(fds[i].fd);
            *owners[i] = -1;
        }
    }
    return out_fd_ >= 0 || err_fd_ >= 0;
}

bool RunningProcess::wait_for_output(const std::string& text, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (result_.out.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // False from `pump` means that both streams have ended and no more text can come, so the
        // wait stops before the deadline.
        if (left.count() <= 0 || !pump(left)) {
            return result_.out.find(text) != std::string::npos;
        }
    }
    return true;
}

void RunningProcess::send_signal(int signal_number) const
{
    ::kill(pid_, signal_number);
}

std::optional<ProcessResult> RunningProcess::wait(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Output is drained before the child is reaped, since a child blocked on a full pipe would
    // never end. The short slices let the deadline be checked even when nothing is printed.
    while (pump(std::chrono::milliseconds(50))) {
        if (std::chrono::steady_clock::now() > deadline) {
            return std::nullopt;
        }
    }
    int wait_status = 0;
    // A child can close its streams before it exits, so its end is polled for under the same
    // deadline. When time runs out the child is left running, and a later call can go on waiting.
    while (::waitpid(pid_, &wait_status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reaped_ = true;
    // For example, a child ended by SIGKILL, signal 9, gives 137.
    result_.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    return result_;
}

ProcessResult run_vindrel(const RunSpec& settings)
{
    RunningProcess process(settings);
    auto result = process.wait(std::chrono::minutes(5));
    if (!result) {
        throw std::runtime_error("vindrel did not finish within five minutes");
    }
    return *result;
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream is closed at the end of the statement, so the bytes are flushed when
    // this returns.
    std::ofstream(path, std::ios::binary) << bytes;
}

HeldFifo::HeldFifo(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    // Opened for reading and writing, the FIFO opens at once without another end, and keeps one for readers.
    if (::mkfifo(path.c_str(), 0600) != 0 || (fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC)) < 0
        || ::write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        // The destructor does not run when a constructor throws, so the descriptor is closed here.
        // If mkfifo failed, the open was not tried and `fd_` is still -1.
        if (fd_ >= 0) {
            ::close(fd_);
        }
        throw std::runtime_error("could not make a FIFO holding text at " + path.string());
    }
}

// While this holds its end open a reader gets the text but no end of file; closing it lets the
// reader see the end.
HeldFifo::~HeldFifo()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

}  // namespace vindrel::testing
