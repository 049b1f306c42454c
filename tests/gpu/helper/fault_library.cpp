// Stands in front of the real WebGPU library, as a contributor's misbehaving driver would: put where the dynamic
// loader looks first (LD_LIBRARY_PATH) under the real library's name, it passes every call on to the real one
// (VINDREL_FAULT_REAL, its path) except the call VINDREL_FAULT_AT names (request_adapter, enumerate, pipeline,
// poll, readback), where it does what VINDREL_FAULT_DO says: hang (never returns), segv (the process dies of
// SIGSEGV) or abort (a panic's line on standard error, then abort()). With VINDREL_FAULT_ADAPTER=N the device
// calls fail only on a device of the N-th adapter the instance lists. Only this library reads these variables.
#include <dlfcn.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <webgpu.h>
#include <wgpu.h>

// The functions passed on unchanged, each a jump through the pointer of the real library's function; the others
// are written out below.
#define FAULT_PASSED_ON(X)                      \
    X(wgpuCreateInstance)                       \
    X(wgpuGetVersion)                           \
    X(wgpuInstanceProcessEvents)                \
    X(wgpuInstanceRelease)                      \
    X(wgpuAdapterGetInfo)                       \
    X(wgpuAdapterInfoFreeMembers)               \
    X(wgpuAdapterGetLimits)                     \
    X(wgpuAdapterRelease)                       \
    X(wgpuDeviceGetQueue)                       \
    X(wgpuDeviceCreateBuffer)                   \
    X(wgpuDeviceCreateShaderModule)             \
    X(wgpuDeviceCreateBindGroup)                \
    X(wgpuDeviceCreateCommandEncoder)           \
    X(wgpuDevicePushErrorScope)                 \
    X(wgpuDevicePopErrorScope)                  \
    X(wgpuDeviceRelease)                        \
    X(wgpuQueueSubmit)                          \
    X(wgpuQueueRelease)                         \
    X(wgpuBufferGetMappedRange)                 \
    X(wgpuBufferMapAsync)                       \
    X(wgpuBufferUnmap)                          \
    X(wgpuBufferRelease)                        \
    X(wgpuShaderModuleRelease)                  \
    X(wgpuComputePipelineGetBindGroupLayout)    \
    X(wgpuComputePipelineRelease)               \
    X(wgpuBindGroupLayoutRelease)               \
    X(wgpuBindGroupRelease)                     \
    X(wgpuCommandEncoderBeginComputePass)       \
    X(wgpuCommandEncoderCopyBufferToBuffer)     \
    X(wgpuCommandEncoderFinish)                 \
    X(wgpuCommandEncoderRelease)                \
    X(wgpuComputePassEncoderSetPipeline)        \
    X(wgpuComputePassEncoderSetBindGroup)       \
    X(wgpuComputePassEncoderDispatchWorkgroups) \
    X(wgpuComputePassEncoderEnd)                \
    X(wgpuComputePassEncoderRelease)            \
    X(wgpuCommandBufferRelease)

extern "C" {
#define FAULT_POINTER(name) [[gnu::visibility("hidden")]] void* real_##name = nullptr;
FAULT_PASSED_ON(FAULT_POINTER)
#undef FAULT_POINTER
}

#if defined(__x86_64__)
#define FAULT_JUMP(name)                                            \
    asm(".globl " #name "\n.type " #name ",@function\n" #name ":\n" \
        "    jmp *real_" #name "(%rip)\n.size " #name ",.-" #name "\n");
#elif defined(__aarch64__)
#define FAULT_JUMP(name)                                                           \
    asm(".globl " #name "\n.type " #name ",@function\n" #name ":\n"                \
        "    adrp x16, real_" #name "\n    ldr x16, [x16, :lo12:real_" #name "]\n" \
        "    br x16\n.size " #name ",.-" #name "\n");
#else
#error "the fault library jumps to the real functions in x86-64 or AArch64 code"
#endif
FAULT_PASSED_ON(FAULT_JUMP)
#undef FAULT_JUMP

namespace {

void* real_library = nullptr;

template <typename Function>
Function* real(const char* name)
{
    return reinterpret_cast<Function*>(::dlsym(real_library, name));
}

std::string_view setting(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::string_view() : std::string_view(value);
}

[[gnu::constructor]] void open_the_real_library()
{
    const char* path = std::getenv("VINDREL_FAULT_REAL");
    real_library = path == nullptr ? nullptr : ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (real_library == nullptr) {
        static constexpr char message[] = "fault library: VINDREL_FAULT_REAL names no WebGPU library\n";
        [[maybe_unused]] const auto written = ::write(2, message, sizeof message - 1);
        ::_exit(87);
    }
#define FAULT_RESOLVE(name) real_##name = ::dlsym(real_library, #name);
    FAULT_PASSED_ON(FAULT_RESOLVE)
#undef FAULT_RESOLVE
}

// The adapters the instance listed last, in its order, and the place (from 1) of the one the device was asked on.
std::vector<WGPUAdapter> listed;
std::size_t device_adapter = 0;

// Does the chosen fault when `at` is the chosen call (on the chosen adapter, for a device's call).
void fault(std::string_view at, bool on_device)
{
    if (setting("VINDREL_FAULT_AT") != at) {
        return;
    }
    if (const auto adapter = setting("VINDREL_FAULT_ADAPTER");
        on_device && !adapter.empty() && std::to_string(device_adapter) != adapter) {
        return;
    }
    const std::string_view what = setting("VINDREL_FAULT_DO");
    if (what == "hang") {
        for (;;) {
            ::pause();
        }
    }
    if (what == "segv") {
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
    }
    if (what == "abort") {
        std::fprintf(
            stderr, "thread '<unnamed>' panicked at fault library: %.*s\n", static_cast<int>(at.size()), at.data());
        std::fflush(stderr);
        std::abort();
    }
}

}  // namespace

extern "C" {

[[gnu::visibility("default")]] WGPUFuture wgpuInstanceRequestAdapter(
    WGPUInstance instance, const WGPURequestAdapterOptions* options, WGPURequestAdapterCallbackInfo callbackInfo)
{
    fault("request_adapter", false);
    return real<decltype(wgpuInstanceRequestAdapter)>("wgpuInstanceRequestAdapter")(instance, options, callbackInfo);
}

[[gnu::visibility("default")]] size_t wgpuInstanceEnumerateAdapters(
    WGPUInstance instance, const WGPUInstanceEnumerateAdapterOptions* options, WGPUAdapter* adapters)
{
    fault("enumerate", false);
    const size_t n
        = real<decltype(wgpuInstanceEnumerateAdapters)>("wgpuInstanceEnumerateAdapters")(instance, options, adapters);
    if (adapters != nullptr) {
        listed.assign(adapters, adapters + n);
    }
    return n;
}

[[gnu::visibility("default")]] WGPUFuture wgpuAdapterRequestDevice(
    WGPUAdapter adapter, const WGPUDeviceDescriptor* descriptor, WGPURequestDeviceCallbackInfo callbackInfo)
{
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (listed[i] == adapter) {
            device_adapter = i + 1;
        }
    }
    return real<decltype(wgpuAdapterRequestDevice)>("wgpuAdapterRequestDevice")(adapter, descriptor, callbackInfo);
}

[[gnu::visibility("default")]] WGPUComputePipeline wgpuDeviceCreateComputePipeline(
    WGPUDevice device, const WGPUComputePipelineDescriptor* descriptor)
{
    fault("pipeline", true);
    return real<decltype(wgpuDeviceCreateComputePipeline)>("wgpuDeviceCreateComputePipeline")(device, descriptor);
}

[[gnu::visibility("default")]] WGPUBool wgpuDevicePoll(
    WGPUDevice device, WGPUBool wait, const WGPUSubmissionIndex* submissionIndex)
{
    fault("poll", true);
    return real<decltype(wgpuDevicePoll)>("wgpuDevicePoll")(device, wait, submissionIndex);
}

[[gnu::visibility("default")]] const void* wgpuBufferGetConstMappedRange(WGPUBuffer buffer, size_t offset, size_t size)
{
    fault("readback", true);
    return real<decltype(wgpuBufferGetConstMappedRange)>("wgpuBufferGetConstMappedRange")(buffer, offset, size);
}

}  // extern "C"
