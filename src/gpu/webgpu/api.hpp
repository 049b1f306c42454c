#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <webgpu.h>
#include <wgpu.h>

#include "core/error.hpp"

namespace vindrel {

// Every WebGPU function the runner and the doctor call; the table below gets one pointer of the header's own type
// for each.
#define VINDREL_WEBGPU_FUNCTIONS(X)            \
    X(wgpuCreateInstance)                      \
    X(wgpuGetVersion)                          \
    X(wgpuInstanceEnumerateAdapters)           \
    X(wgpuInstanceRequestAdapter)              \
    X(wgpuInstanceProcessEvents)               \
    X(wgpuInstanceRelease)                     \
    X(wgpuAdapterGetInfo)                      \
    X(wgpuAdapterInfoFreeMembers)              \
    X(wgpuAdapterGetLimits)                    \
    X(wgpuAdapterRequestDevice)                \
    X(wgpuAdapterRelease)                      \
    X(wgpuDeviceGetQueue)                      \
    X(wgpuDeviceCreateBuffer)                  \
    X(wgpuDeviceCreateShaderModule)            \
    X(wgpuDeviceCreateComputePipeline)         \
    X(wgpuDeviceCreateBindGroup)               \
    X(wgpuDeviceCreateCommandEncoder)          \
    X(wgpuDevicePushErrorScope)                \
    X(wgpuDevicePopErrorScope)                 \
    X(wgpuDevicePoll)                          \
    X(wgpuDeviceRelease)                       \
    X(wgpuQueueSubmit)                         \
    X(wgpuQueueRelease)                        \
    X(wgpuBufferGetMappedRange)                \
    X(wgpuBufferGetConstMappedRange)           \
    X(wgpuBufferMapAsync)                      \
    X(wgpuBufferUnmap)                         \
    X(wgpuBufferRelease)                       \
    X(wgpuShaderModuleRelease)                 \
    X(wgpuComputePipelineGetBindGroupLayout)   \
    X(wgpuComputePipelineRelease)              \
    X(wgpuBindGroupLayoutRelease)              \
    X(wgpuBindGroupRelease)                    \
    X(wgpuCommandEncoderBeginComputePass)      \
    X(wgpuCommandEncoderCopyBufferToBuffer)    \
    X(wgpuCommandEncoderFinish)                \
    X(wgpuCommandEncoderRelease)               \
    X(wgpuComputePassEncoderSetPipeline)       \
    X(wgpuComputePassEncoderSetBindGroup)      \
    X(wgpuComputePassEncoderDispatchWorkgroups) \
    X(wgpuComputePassEncoderEnd)               \
    X(wgpuComputePassEncoderRelease)           \
    X(wgpuCommandBufferRelease)

/// The WebGPU functions resolved from the library opened at run time, each typed as its header declares it.
struct WebGpuApi {
#define VINDREL_WEBGPU_POINTER(name) decltype(&::name) name = nullptr;
    VINDREL_WEBGPU_FUNCTIONS(VINDREL_WEBGPU_POINTER)
#undef VINDREL_WEBGPU_POINTER
};

/// Opens `library` by its bare name (so the executable's run path finds it) and resolves every function of the
/// table, failing with the library's name or the first function it lacks; a library that opens stays loaded.
[[nodiscard]] Result<WebGpuApi> load_webgpu(const std::string& library);

/// The file name of the WebGPU library this build names, which the dynamic loader finds by the run path.
[[nodiscard]] std::string_view webgpu_library_name();

/// The table of the WebGPU library this build names, loaded on first use and kept, failure included.
[[nodiscard]] const Result<WebGpuApi>& webgpu_api();

/// Owns one WebGPU object and releases it with its release function; move-only, the moved-from side holds nothing.
template <typename Handle>
class Owned {
public:
    using Release = void (*)(Handle);

    Owned() = default;
    Owned(Handle handle, Release release) noexcept : handle_(handle), release_(release) {}
    Owned(Owned&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)), release_(other.release_) {}
    Owned& operator=(Owned&& other) noexcept
    {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
            release_ = other.release_;
        }
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { reset(); }

    /// The handle, still owned; null when nothing is held.
    [[nodiscard]] Handle get() const noexcept { return handle_; }

    /// True while an object is held.
    [[nodiscard]] explicit operator bool() const noexcept { return handle_ != nullptr; }

private:
    void reset() noexcept
    {
        if (handle_ != nullptr) {
            release_(std::exchange(handle_, nullptr));
        }
    }

    Handle handle_ = nullptr;
    Release release_ = nullptr;
};

/// A string view over `text` for the API to read during one call.
[[nodiscard]] inline WGPUStringView string_view_of(std::string_view text)
{
    return {text.data(), text.size()};
}

/// The text of a string view the API handed out; empty for the null view.
[[nodiscard]] inline std::string text_of(WGPUStringView view)
{
    if (view.data == nullptr) {
        return {};
    }
    return view.length == WGPU_STRLEN ? std::string(view.data) : std::string(view.data, view.length);
}

}  // namespace vindrel
