#include "gpu/webgpu/device.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "gpu/webgpu/driver_messages.hpp"

namespace vindrel {
namespace {

constexpr std::string_view device_label = "Vindrel native GPU device";

std::string reason_or(std::string message, std::string_view fallback)
{
    return message.empty() ? std::string(fallback) : std::move(message);
}

// An answer as its callback delivered it: a status, a value (a handle, an error type) and a message; `answered`
// stays false until the callback runs.
template <typename Code, typename Value>
struct Reply {
    bool answered = false;
    Code status{};
    Value value{};
    std::string message;
};

template <typename ReplyType, typename Code, typename Value>
void on_reply(Code status, Value value, WGPUStringView message, void* reply, void* /*unused*/) noexcept
{
    *static_cast<ReplyType*>(reply) = {true, status, value, text_of(message)};
}

// Sends a call whose answer comes through a callback (`send` hands `callback`, filled in here, to the API) and lets
// `instance` deliver an answer it queued instead of calling back within the call.
template <typename Code, typename Value, typename CallbackInfo, typename Send>
Reply<Code, Value> send_and_settle(const WebGpuApi& api, WGPUInstance instance, CallbackInfo callback, Send send)
{
    using ReplyType = Reply<Code, Value>;
    ReplyType reply;
    callback.mode = WGPUCallbackMode_AllowProcessEvents;
    callback.callback = on_reply<ReplyType>;
    callback.userdata1 = &reply;
    send(callback);
    settle(api, instance, reply.answered);
    return reply;
}

// The handle a request sent by `send_and_settle` answered with `success`, released by `release`; fails with
// `failure` over why none came ("the WHAT request was never answered", or the API's reason).
template <typename Code, typename Handle>
Result<Owned<Handle>> requested(
    Reply<Code, Handle> reply, Code success, void (*release)(Handle), std::string_view what, std::string_view failure)
{
    Owned handle{reply.value, release};
    if (!reply.answered) {
        return fail(std::string(failure), "the " + std::string(what) + " request was never answered");
    }
    if (reply.status != success || !handle) {
        return fail(std::string(failure), reason_or(std::move(reply.message), "no reason given"));
    }
    return handle;
}

Result<AdapterDetails> adapter_details(const WebGpuApi& api, WGPUAdapter adapter)
{
    WGPUAdapterInfo info = WGPU_ADAPTER_INFO_INIT;
    if (api.wgpuAdapterGetInfo(adapter, &info) != WGPUStatus_Success) {
        return fail("could not read the GPU adapter information");
    }
    // wgpu-native reports the driver's name in `vendor` and the driver's own information in `description`.
    AdapterDetails details{
        .name = text_of(info.device),
        .vendor_id = info.vendorID,
        .backend = info.backendType,
        .type = info.adapterType,
        .driver = text_of(info.vendor),
        .driver_info = text_of(info.description),
        .device_id = info.deviceID,
    };
    api.wgpuAdapterInfoFreeMembers(info);
    return details;
}

Result<WGPULimits> adapter_limits(const WebGpuApi& api, WGPUAdapter adapter)
{
    WGPULimits limits = WGPU_LIMITS_INIT;
    if (api.wgpuAdapterGetLimits(adapter, &limits) != WGPUStatus_Success) {
        return fail("could not read the GPU adapter limits");
    }
    return limits;
}

Result<Owned<WGPUDevice>> request_device(
    const WebGpuApi& api, WGPUInstance instance, WGPUAdapter adapter, const WGPULimits& limits)
{
    WGPUDeviceDescriptor descriptor = WGPU_DEVICE_DESCRIPTOR_INIT;
    descriptor.label = string_view_of(device_label);
    descriptor.requiredLimits = &limits;
    auto reply = send_and_settle<WGPURequestDeviceStatus, WGPUDevice>(api, instance,
        WGPU_REQUEST_DEVICE_CALLBACK_INFO_INIT,
        [&](WGPURequestDeviceCallbackInfo callback) { api.wgpuAdapterRequestDevice(adapter, &descriptor, callback); });
    return requested(
        std::move(reply), WGPURequestDeviceStatus_Success, api.wgpuDeviceRelease, "device", "request_device failed");
}

// The error one scope caught, if any; a scope that gives no clean answer counts as an error too.
std::optional<std::string> pop_error_scope(const GpuDevice& gpu)
{
    auto reply = send_and_settle<WGPUPopErrorScopeStatus, WGPUErrorType>(gpu.api, gpu.instance.get(),
        WGPU_POP_ERROR_SCOPE_CALLBACK_INFO_INIT,
        [&](WGPUPopErrorScopeCallbackInfo callback) { gpu.api.wgpuDevicePopErrorScope(gpu.device.get(), callback); });
    if (!reply.answered || reply.status != WGPUPopErrorScopeStatus_Success) {
        return "the GPU error scope gave no answer";
    }
    if (reply.value != WGPUErrorType_NoError) {
        return reason_or(std::move(reply.message), "the GPU reported an error without a message");
    }
    return std::nullopt;
}

}  // namespace

std::vector<Owned<WGPUAdapter>> enumerate_adapters(const WebGpuApi& api, WGPUInstance instance)
{
    WGPUInstanceEnumerateAdapterOptions options{};
    options.backends = WGPUInstanceBackend_Primary;
    // The second call lists the adapters afresh and writes every one it finds, so the array leaves room for a few
    // devices that appeared in between; the count it returns says how many it wrote.
    constexpr std::size_t room_for_new_devices = 8;
    std::vector<WGPUAdapter> handles(api.wgpuInstanceEnumerateAdapters(instance, &options, nullptr) + room_for_new_devices);
    handles.resize(std::min(api.wgpuInstanceEnumerateAdapters(instance, &options, handles.data()), handles.size()));
    std::vector<Owned<WGPUAdapter>> adapters;
    for (WGPUAdapter handle : handles) {
        adapters.emplace_back(handle, api.wgpuAdapterRelease);
    }
    return adapters;
}

Result<Owned<WGPUInstance>> create_instance(const WebGpuApi& api)
{
    silence_display_probe();
    WGPUInstanceExtras extras{};
    extras.chain.sType = static_cast<WGPUSType>(WGPUSType_InstanceExtras);
    extras.backends = WGPUInstanceBackend_Primary;
    extras.flags = WGPUInstanceFlag_Default;
    WGPUInstanceDescriptor descriptor = WGPU_INSTANCE_DESCRIPTOR_INIT;
    descriptor.nextInChain = &extras.chain;
    Owned instance{api.wgpuCreateInstance(&descriptor), api.wgpuInstanceRelease};
    if (!instance) {
        return fail("could not create a WebGPU instance");
    }
    return instance;
}

// wgpu-native answers requests within the call; an implementation that queues the answer delivers it here.
void settle(const WebGpuApi& api, WGPUInstance instance, bool answered)
{
    if (!answered) {
        api.wgpuInstanceProcessEvents(instance);
    }
}

Result<Owned<WGPUAdapter>> request_adapter(const WebGpuApi& api, WGPUInstance instance)
{
    WGPURequestAdapterOptions options = WGPU_REQUEST_ADAPTER_OPTIONS_INIT;
    options.powerPreference = WGPUPowerPreference_HighPerformance;
    options.forceFallbackAdapter = WGPU_FALSE;
    auto reply = send_and_settle<WGPURequestAdapterStatus, WGPUAdapter>(api, instance,
        WGPU_REQUEST_ADAPTER_CALLBACK_INFO_INIT,
        [&](WGPURequestAdapterCallbackInfo callback) { api.wgpuInstanceRequestAdapter(instance, &options, callback); });
    return requested(std::move(reply), WGPURequestAdapterStatus_Success, api.wgpuAdapterRelease, "adapter",
        "no native GPU adapter available");
}

Result<GpuDevice> open_device(const WebGpuApi& api, Owned<WGPUInstance> instance, Owned<WGPUAdapter> adapter)
{
    auto details = adapter_details(api, adapter.get());
    if (!details) {
        return error_of(details);
    }
    auto limits = adapter_limits(api, adapter.get());
    if (!limits) {
        return error_of(limits);
    }
    auto device = request_device(api, instance.get(), adapter.get(), *limits);
    if (!device) {
        return error_of(device);
    }
    Owned queue{api.wgpuDeviceGetQueue(device->get()), api.wgpuQueueRelease};
    return GpuDevice{
        .api = api,
        .instance = std::move(instance),
        .adapter = std::move(adapter),
        .details = std::move(*details),
        .device = std::move(*device),
        .queue = std::move(queue),
    };
}

Result<GpuDevice> open_round_device(const WebGpuApi& api, const std::optional<AdapterTarget>& target)
{
    auto instance = create_instance(api);
    if (!instance) {
        return error_of(instance);
    }
    if (!target) {
        auto adapter = request_adapter(api, instance->get());
        if (!adapter) {
            return error_of(adapter);
        }
        return open_device(api, std::move(*instance), std::move(*adapter));
    }
    std::size_t seen = 0;
    for (auto& adapter : enumerate_adapters(api, instance->get())) {
        auto details = adapter_details(api, adapter.get());
        if (!details) {
            return error_of(details);
        }
        if (*details == target->details && seen++ == target->occurrence) {
            return open_device(api, std::move(*instance), std::move(adapter));
        }
    }
    return fail("the adapter is no longer listed");
}

// Validation and out-of-memory scopes around a creation step turn what the device reports into an error of the
// step, instead of the library's default for uncaught errors, which ends the process.
void open_error_scopes(const GpuDevice& gpu)
{
    gpu.api.wgpuDevicePushErrorScope(gpu.device.get(), WGPUErrorFilter_OutOfMemory);
    gpu.api.wgpuDevicePushErrorScope(gpu.device.get(), WGPUErrorFilter_Validation);
}

Status close_error_scopes(const GpuDevice& gpu, std::string failure)
{
    auto validation = pop_error_scope(gpu);
    auto memory = pop_error_scope(gpu);
    if (validation) {
        return fail(std::move(failure), std::move(*validation));
    }
    if (memory) {
        return fail(std::move(failure), std::move(*memory));
    }
    return {};
}

Result<AdapterSurvey> survey_adapters(const WebGpuApi& api)
{
    auto instance = create_instance(api);
    if (!instance) {
        return error_of(instance);
    }
    AdapterSurvey survey;
    for (const auto& adapter : enumerate_adapters(api, instance->get())) {
        auto details = adapter_details(api, adapter.get());
        if (!details) {
            return error_of(details);
        }
        survey.listed.push_back(std::move(*details));
    }
    auto picked = request_adapter(api, instance->get());
    survey.picked = picked ? adapter_details(api, picked->get()) : error_of(picked);
    return survey;
}

}  // namespace vindrel
