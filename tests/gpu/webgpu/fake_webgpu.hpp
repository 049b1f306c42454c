#pragma once

// A WebGPU function table for tests: it forwards every call to a real table except the entries a test replaces,
// so a test can make one step of the GPU runner fail (or answer differently) while the rest runs on a real device.
//
//     FakeWebGpu fake(real_table);
//     fake.overrides.wgpuBufferGetConstMappedRange = [&](WGPUBuffer buffer, std::size_t offset, std::size_t size) {
//         const auto* bytes = static_cast<const std::byte*>(fake.real.wgpuBufferGetConstMappedRange(buffer, offset, size));
//         copy.assign(bytes, bytes + size);  // then alter `copy` and hand it out instead
//         return static_cast<const void*>(copy.data());
//     };
//     run_gpu_grid(fake.table, series, n_configs, wgsl);

#include <functional>
#include <type_traits>

#include "gpu/webgpu/api.hpp"

namespace vindrel::testing {

/// One optional replacement per WebGPU function of the table, each with that function's own signature.
struct WebGpuOverrides {
#define VINDREL_WEBGPU_OVERRIDE(name) std::function<std::remove_pointer_t<decltype(&::name)>> name;
    VINDREL_WEBGPU_FUNCTIONS(VINDREL_WEBGPU_OVERRIDE)
#undef VINDREL_WEBGPU_OVERRIDE
};

/// A table whose every entry calls the replacement in `overrides` when one is set and the same entry of `real`
/// otherwise. Its entries are plain function pointers, so they find the fake through one process-wide slot: only
/// one fake may exist at a time, and it must outlive every call made through `table`.
struct FakeWebGpu {
    explicit FakeWebGpu(const WebGpuApi& real_table);
    ~FakeWebGpu();
    FakeWebGpu(const FakeWebGpu&) = delete;
    FakeWebGpu& operator=(const FakeWebGpu&) = delete;

    const WebGpuApi& real;
    WebGpuOverrides overrides;
    WebGpuApi table;
};

}  // namespace vindrel::testing
