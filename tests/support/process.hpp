#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vindrel::testing {

/// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    /// The directory's path.
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

/// What a finished child process printed and how it ended.
struct ProcessResult {
    int status = -1;  ///< exit status, or 128 + signal number when a signal ended it
    std::string out;
    std::string err;
};

/// Settings of one run of the built binary.
struct RunSpec {
    std::optional<std::filesystem::path> program;  ///< the executable; the built vindrel when absent
    std::vector<std::string> args;                 ///< arguments after the program name
    std::optional<std::filesystem::path> home;     ///< HOME; unset when absent
    std::map<std::string, std::string>
        extra_env;  ///< further variables, in place of any kept one; PATH and LANG are kept
    std::optional<std::filesystem::path> workdir;      ///< working directory of the child
    std::string stdin_text;                            ///< fed to standard input, which is then closed
    std::optional<std::filesystem::path> stdout_path;  ///< standard output written there instead of collected
    std::optional<int> only_cpu;                       ///< the one CPU the child may run on; any when absent
};

/// The built `vindrel` binary (or the settings' program) running in a minimal environment, its output collected
/// as it comes.
class RunningProcess {
public:
    explicit RunningProcess(const RunSpec& settings);
    ~RunningProcess();
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;

    /// Collects output until stdout contains `text` or `timeout` passes; true when it appeared.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout);

    /// The child's process id.
    [[nodiscard]] pid_t pid() const { return pid_; }

    /// Sends `signal_number` to the child.
    void send_signal(int signal_number) const;

    /// Collects output until the child ends or `timeout` passes; the result once it has ended.
    std::optional<ProcessResult> wait(std::chrono::milliseconds timeout);

private:
    // Reads whatever is ready within `timeout`; false once both streams are closed.
    bool pump(std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    ProcessResult result_;
    bool reaped_ = false;
};

/// Runs the built `vindrel` binary in a minimal environment and waits for it.
[[nodiscard]] ProcessResult run_vindrel(const RunSpec& settings);

/// Reads a whole file; empty when it cannot be read.
[[nodiscard]] std::string read_file(const std::filesystem::path& path);

/// Writes a whole file, creating missing parent directories.
void write_file(const std::filesystem::path& path, const std::string& bytes);

/// A FIFO made at `path` (and its missing parent directories) that this holds open for writing with `text` already
/// in it, so that a reader that opens and reads it gets `text` at once instead of waiting for a writer; closed with
/// this.
class HeldFifo {
public:
    HeldFifo(const std::filesystem::path& path, const std::string& text);
    ~HeldFifo();
    HeldFifo(const HeldFifo&) = delete;
    HeldFifo& operator=(const HeldFifo&) = delete;

private:
    int fd_ = -1;
};

}  // namespace vindrel::testing
