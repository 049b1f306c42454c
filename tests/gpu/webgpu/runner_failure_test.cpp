// The GPU runner's failure paths, each forced by one replaced entry of a fake WebGPU table over the real device:
// every one ends in the runner's error and a round that falls back to the CPU with that error as its reason.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/run_bench.hpp"
#include "gpu/synthetic_series.hpp"
#include "gpu/webgpu/fake_webgpu.hpp"
#include "gpu/webgpu/gpu_device.hpp"
#include "gpu/webgpu/runner.hpp"
#include "gpu/webgpu/sma_kernel.hpp"

namespace vindrel {
namespace {

using testing::FakeWebGpu;
using testing::real_webgpu;
using testing::run_to_completion;
using testing::synthetic_series;

using FakeTable = testing::VulkanDeviceTest;

// Runs a grid and then a whole round through `fake`, with `before_each` ahead of both, expects the round to be a
// CPU one whose reason is the grid's outermost message, and returns the grid's error chain.
std::vector<std::string> failure_through(const FakeWebGpu& fake, const std::function<void()>& before_each = [] {})
{
    // The hook puts back state the replacements count with, so the grid and the round below both
    // meet the same failure at the same call.
    before_each();
    const auto grid = run_gpu_grid(fake.table, synthetic_series(), 64, kernel_wgsl());
    if (grid) {
        // The empty chain returned here matches no case's expected chain, so the caller's
        // comparison fails too.
        ADD_FAILURE() << "the GPU run succeeded";
        return {};
    }
    // Without this second reset a replacement that fires on its n-th call would have used up that
    // call in the grid run and would leave the round alone.
    before_each();
    const Result<WebGpuApi> table = fake.table;
    const auto round = run_to_completion(run_bench(table, generate_flat_ohlcv(), 100, std::nullopt, CpuFallback::Allowed));
    if (!round) {
        ADD_FAILURE() << "the round failed: " << render_chain(round.error());
        // The grid's chain is still valid here, so the caller can check that half even though the
        // round went wrong.
        return grid.error().chain;
    }
    if (!round->result) {
        ADD_FAILURE() << "the round reported nothing";
        return grid.error().chain;
    }
    EXPECT_EQ(round->result->mode, cpu_mode_id);
    EXPECT_EQ(round->result->engine, cpu_engine_id);
    EXPECT_FALSE(round->result->adapter.supported);
    EXPECT_EQ(round->result->configs_tested, 100U);
    // The adapter description holds only the prefix and the outermost message, for example
    // "request_device failed"; the cause below it is visible only in gpu_error, which the next
    // check compares in full.
    EXPECT_EQ(round->result->adapter.description, std::string(fallback_prefix) + grid.error().message());
    // A missing gpu_error is compared as an empty chain, which shows up as a plain mismatch
    // instead of a read of an empty optional.
    EXPECT_EQ(round->gpu_error ? round->gpu_error->chain : std::vector<std::string>{}, grid.error().chain);
    return grid.error().chain;
}

TEST_F(FakeTable, ForwardsEveryEntryItDoesNotReplace)
{
    FakeWebGpu fake(real_webgpu());
    const auto grid = run_gpu_grid(fake.table, synthetic_series(), 64, kernel_wgsl());
    ASSERT_TRUE(grid) << render_chain(grid.error());
    const auto direct = run_gpu_grid(real_webgpu(), synthetic_series(), 64, kernel_wgsl());
    ASSERT_TRUE(direct) << render_chain(direct.error());
    // The same grid through the fake and straight through the real table must give equal records,
    // which shows that an untouched fake adds nothing of its own to the failures below.
    EXPECT_EQ(grid->records, direct->records);
}

TEST_F(FakeTable, DeviceRequestAndMappingFailures)
{
    struct Case {
        const char* name;
        std::function<void(FakeWebGpu&)> replace;
        std::vector<std::string> chain;
    } const cases[] = {
        {"device request refused with a reason",
            [](FakeWebGpu& fake) {
                fake.overrides.wgpuAdapterRequestDevice
                    = [](WGPUAdapter, const WGPUDeviceDescriptor*, WGPURequestDeviceCallbackInfo callback) {
                          // The answer arrives before the request itself returns. Both userdata
                          // pointers go back unchanged, since they are the only link from the
                          // callback to its caller's state.
                          callback.callback(WGPURequestDeviceStatus_Error, nullptr,
                              string_view_of("no device for the test"), callback.userdata1, callback.userdata2);
                          return WGPUFuture{};
                      };
            },
            {"request_device failed", "no device for the test"}},
        {"device request refused without a reason",
            [](FakeWebGpu& fake) {
                fake.overrides.wgpuAdapterRequestDevice
                    = [](WGPUAdapter, const WGPUDeviceDescriptor*, WGPURequestDeviceCallbackInfo callback) {
                          // A null pointer with WGPU_STRLEN is the WebGPU header's form for a
                          // string that is absent, so the chain must carry a substitute text as
                          // its cause.
                          callback.callback(WGPURequestDeviceStatus_Error, nullptr,
                              WGPUStringView{nullptr, WGPU_STRLEN}, callback.userdata1, callback.userdata2);
                          return WGPUFuture{};
                      };
            },
            {"request_device failed", "no reason given"}},
        {"device request never answered",
            [](FakeWebGpu& fake) {
                // Here the request returns but its callback is never called, so the runner has to
                // notice the silence itself and must not go on without a device.
                fake.overrides.wgpuAdapterRequestDevice
                    = [](WGPUAdapter, const WGPUDeviceDescriptor*, WGPURequestDeviceCallbackInfo) {
                          return WGPUFuture{};
                      };
            },
            {"request_device failed", "the device request was never answered"}},
        {"map callback dropped without a call",
            [](FakeWebGpu& fake) {
                // By this point the real device has done the work; only the answer to the mapping
                // is lost. The expected chain has one entry, as nobody supplied a cause.
                fake.overrides.wgpuBufferMapAsync
                    = [](WGPUBuffer, WGPUMapMode, std::size_t, std::size_t, WGPUBufferMapCallbackInfo) {
                          return WGPUFuture{};
                      };
            },
            {"map_async callback dropped"}},
        {"mapping failed",
            [](FakeWebGpu& fake) {
                fake.overrides.wgpuBufferMapAsync
                    = [](WGPUBuffer, WGPUMapMode, std::size_t, std::size_t, WGPUBufferMapCallbackInfo callback) {
                          // The status becomes part of the outermost message, "map_async failed:
                          // Aborted", and the text passed here becomes the cause beneath it.
                          callback.callback(WGPUMapAsyncStatus_Aborted, string_view_of("buffer destroyed"),
                              callback.userdata1, callback.userdata2);
                          return WGPUFuture{};
                      };
            },
            {"map_async failed: Aborted", "buffer destroyed"}},
        {"null mapped range",
            [](FakeWebGpu& fake) {
                // The mapping itself still succeeds on the real device, so this reaches the later
                // step where the runner asks for the mapped bytes and must check the pointer
                // before reading.
                fake.overrides.wgpuBufferGetConstMappedRange
                    = [](WGPUBuffer, std::size_t, std::size_t) -> const void* { return nullptr; };
            },
            {"could not read the mapped results"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made inside the loop so that each fake is destroyed, and its process-wide slot freed,
        // before the next case builds one.
        FakeWebGpu fake(real_webgpu());
        c.replace(fake);
        EXPECT_EQ(failure_through(fake), c.chain);
    }
}

// Receives the real pop's answer and drops it, because the test gives the runner its own answer
// instead.
void ignore_popped_scope(WGPUPopErrorScopeStatus, WGPUErrorType, WGPUStringView, void*, void*) noexcept {}

TEST_F(FakeTable, ErrorScopeThatReportsAnError)
{
    // The runner opens an out-of-memory and a validation scope around each step and closes them validation first,
    // so pop 2k is step k's validation scope and pop 2k + 1 its out-of-memory scope.
    struct Case {
        // Counted from zero within one run: 9 is 2 * 4 + 1, the out-of-memory scope of step 4, and
        // 14 is 2 * 7, the validation scope of step 7. A step added to or removed from the runner
        // shifts these numbers.
        std::size_t pop;
        WGPUPopErrorScopeStatus status;
        // The type need not fit the scope: pop 17 closes an out-of-memory scope yet reports a
        // validation error, and the runner must report it all the same.
        WGPUErrorType type;
        const char* text;
        std::vector<std::string> chain;
    } const cases[] = {
        {0, WGPUPopErrorScopeStatus_Success, WGPUErrorType_Validation, "bad closes",
            {"could not create the buffer Vindrel native closes", "bad closes"}},
        {9, WGPUPopErrorScopeStatus_Success, WGPUErrorType_OutOfMemory, "no room",
            {"could not create the buffer Vindrel native readback", "no room"}},
        {10, WGPUPopErrorScopeStatus_Success, WGPUErrorType_Validation, "bad WGSL",
            {"could not compile the WGSL kernel", "bad WGSL"}},
        {13, WGPUPopErrorScopeStatus_Success, WGPUErrorType_Internal, "",
            {"could not create the compute pipeline", "the GPU reported an error without a message"}},
        {14, WGPUPopErrorScopeStatus_Error, WGPUErrorType_NoError, "",
            {"could not create the bind group", "the GPU error scope gave no answer"}},
        {17, WGPUPopErrorScopeStatus_Success, WGPUErrorType_Validation, "bad submission",
            {"could not submit the back-test commands", "bad submission"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("pop " + std::to_string(c.pop));
        FakeWebGpu fake(real_webgpu());
        std::size_t pops = 0;
        fake.overrides.wgpuDevicePopErrorScope = [&](WGPUDevice device, WGPUPopErrorScopeCallbackInfo callback) {
            // Counts each pop, replaced or forwarded, and compares the value before the increment,
            // so pop 0 is the first call.
            if (pops++ != c.pop) {
                return fake.real.wgpuDevicePopErrorScope(device, callback);
            }
            // The real scope is closed as well, so the device's scope stack stays as the runner left it.
            WGPUPopErrorScopeCallbackInfo discard = callback;
            // Only the callback is swapped in the copy; the mode and userdata stay. Passing the
            // original on would answer the runner's callback twice for one pop.
            discard.callback = ignore_popped_scope;
            fake.real.wgpuDevicePopErrorScope(device, discard);
            callback.callback(c.status, c.type, string_view_of(c.text), callback.userdata1, callback.userdata2);
            return WGPUFuture{};
        };
        // The reset runs before the grid and again before the round, so the chosen pop is hit in
        // both.
        EXPECT_EQ(failure_through(fake, [&] { pops = 0; }), c.chain);
    }
}

}  // namespace
}  // namespace vindrel
