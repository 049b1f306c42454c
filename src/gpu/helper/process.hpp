#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace vindrel {

/// File name of the helper program that makes every call into WebGPU and the Vulkan driver, so that this process
/// never loads them.
inline constexpr std::string_view gpu_helper_name = "vindrel-gpu";

/// The helper installed with this program: lib/vindrel/vindrel-gpu beside the directory of the running executable,
/// where the WebGPU library is too (the build tree, an installed prefix, the package and the container alike).
[[nodiscard]] std::filesystem::path installed_gpu_helper();

/// How much longer a running helper is given once the command is asked to stop.
inline constexpr std::chrono::seconds helper_stop_grace{10};

/// Longest first line of the helper's standard error that a reason quotes.
inline constexpr std::size_t helper_stderr_quote = 200;

/// One run of the helper: what it does (the subject of its reasons, as "GPU round"), how long it may take, and the
/// command's stop request, after which it gets at most `helper_stop_grace` more.
struct HelperRun {
    std::string subject;
    std::chrono::seconds timeout;
    std::stop_token stop;
};

/// Runs `program` with the arguments `request` in a process group of its own (standard input /dev/null, its
/// output and errors to a pipe of this process, its answer on descriptor 3, nothing else inherited, the
/// environment as this process has it) and returns the answer it wrote; kills the whole group at the deadline.
/// Fails with "SUBJECT did not finish within N s; its process was stopped", "SUBJECT ended by signal N (SIGNAME)"
/// or "SUBJECT ended with status N" (the first line of its standard error, cut at `helper_stderr_quote`
/// characters, beneath), or when it cannot be started; the child is always reaped.
[[nodiscard]] Result<std::vector<std::byte>> run_gpu_helper(
    const std::filesystem::path& program, const std::vector<std::string>& request, const HelperRun& run);

/// Whether `error` or one of its causes says a helper ran out of time or was stopped (`run_gpu_helper`).
[[nodiscard]] bool helper_timed_out(const Error& error);

/// Whether `error` or one of its causes says a helper ended by a signal or with an unexpected status
/// (`run_gpu_helper`).
[[nodiscard]] bool helper_crashed(const Error& error);

}  // namespace vindrel
