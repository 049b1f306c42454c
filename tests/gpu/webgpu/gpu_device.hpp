#pragma once

// What the tests of the GPU runner share: driving its coroutines, the round's series, the real WebGPU table and
// the check that a Vulkan device answers here at all.

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "gpu/series.hpp"
#include "gpu/webgpu/api.hpp"

namespace vindrel::testing {

/// Runs `task` on a loop of its own until it ends and returns its value, rethrowing what it threw.
template <typename T>
T run_to_completion(asio::awaitable<T> task)
{
    asio::io_context loop;
    std::optional<T> outcome;
    asio::co_spawn(loop, std::move(task), [&](std::exception_ptr error, T value) {
        if (error) {
            std::rethrow_exception(error);
        }
        outcome.emplace(std::move(value));
    });
    loop.run();
    return std::move(*outcome);
}

/// The closes and prefix sums of the round's synthetic series.
[[nodiscard]] const Series& synthetic_series();

/// The WebGPU table of the library this build names; only for tests that found a device (`missing_device`).
[[nodiscard]] const WebGpuApi& real_webgpu();

/// Why the GPU tests cannot run here (no WebGPU library, no adapter), or nothing when a device runs a grid; any
/// other failure of that probe is the runner's own and fails the test that asked.
[[nodiscard]] std::optional<std::string> missing_device();

/// Fixture of the tests that need a Vulkan device: they say why and skip where none answers.
class VulkanDeviceTest : public ::testing::Test {
protected:
    void SetUp() override;
};

}  // namespace vindrel::testing
