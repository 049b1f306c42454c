#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "gpu/webgpu/adapter.hpp"
#include "gpu/webgpu/api.hpp"

namespace vindrel {

/// A WebGPU device ready for work, the objects it came from and the table that reaches them; members in creation
/// order, so they are released in reverse.
struct GpuDevice {
    const WebGpuApi& api;
    Owned<WGPUInstance> instance;
    Owned<WGPUAdapter> adapter;
    AdapterDetails details;
    Owned<WGPUDevice> device;
    Owned<WGPUQueue> queue;
};

/// A new instance of the primary back-ends (Vulkan on Linux), every other option at its default.
[[nodiscard]] Result<Owned<WGPUInstance>> create_instance(const WebGpuApi& api);

/// Every adapter of the primary back-ends that `instance` lists, in the loader's order.
[[nodiscard]] std::vector<Owned<WGPUAdapter>> enumerate_adapters(const WebGpuApi& api, WGPUInstance instance);

/// The adapter `instance` offers to a high-performance request that forces no fallback adapter and needs no
/// surface, or "no native GPU adapter available" with the API's reason beneath it.
[[nodiscard]] Result<Owned<WGPUAdapter>> request_adapter(const WebGpuApi& api, WGPUInstance instance);

/// Opens a device with the adapter's own limits, and its queue, on `adapter` of `instance`, which it keeps; fails
/// when the adapter cannot be read, or with "request_device failed" and the API's reason beneath it.
[[nodiscard]] Result<GpuDevice> open_device(
    const WebGpuApi& api, Owned<WGPUInstance> instance, Owned<WGPUAdapter> adapter);

/// An adapter a round asks for by what WebGPU reports about it: the `occurrence`-th (from 0) of the adapters the
/// loader lists with exactly these `details`.
struct AdapterTarget {
    AdapterDetails details;
    std::size_t occurrence = 0;

    bool operator==(const AdapterTarget&) const = default;
};

/// The device a round runs on, opened on a new instance: the adapter `target` names, or "the adapter is no longer
/// listed" when the loader lists no such adapter now; without a target, the high-performance adapter
/// (`request_adapter`).
[[nodiscard]] Result<GpuDevice> open_round_device(const WebGpuApi& api, const std::optional<AdapterTarget>& target);

/// Lets `instance` deliver a callback the API queued instead of calling it within the request, unless `answered`
/// says it has run already.
void settle(const WebGpuApi& api, WGPUInstance instance, bool answered);

/// Opens an out-of-memory and a validation error scope on the device, for `close_error_scopes` to close after the
/// steps they watch.
void open_error_scopes(const GpuDevice& gpu);

/// Closes the two scopes of `open_error_scopes` and fails with `failure` over what one caught, the validation
/// scope first; a scope that gives no clean answer counts as an error too.
[[nodiscard]] Status close_error_scopes(const GpuDevice& gpu, std::string failure);

/// The adapters an instance of the primary back-ends lists, in its order, and what a round's adapter request
/// (`request_adapter`) returns: that adapter's details or the request's error.
struct AdapterSurvey {
    std::vector<AdapterDetails> listed;
    Result<AdapterDetails> picked;
};

/// Surveys the adapters through `api`, releasing every object it creates before it returns; fails only when the
/// instance cannot be created or an adapter's information cannot be read.
[[nodiscard]] Result<AdapterSurvey> survey_adapters(const WebGpuApi& api);

}  // namespace vindrel
