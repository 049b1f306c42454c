/*
 * Runs a WGSL compute kernel over a grid of back-test configurations on the GPU and turns the
 * records it writes into a benchmark result. engine_bench extracts the closing prices, hands them
 * to an engine, verifies the records that come back and only then summarizes them. The engine
 * built here calls run_gpu_grid, which opens a device, uploads the inputs, builds the pipeline and
 * its bindings, submits one dispatch with a copy, then maps and reads the results. Each stage
 * needs the objects of the one before, and the first error ends the run. A promise and its future,
 * owned by run_gpu_grid, carry the outcome of the mapping callback back to the waiting code.
 */
#include "gpu/webgpu/runner.hpp"

#include <array>
#include <bit>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <utility>

#include "gpu/backtest.hpp"
#include "gpu/verify.hpp"
#include "gpu/webgpu/adapter.hpp"
#include "gpu/webgpu/api.hpp"
#include "gpu/webgpu/device.hpp"
#include "gpu/webgpu/sma_kernel.hpp"

namespace vindrel {
namespace {

static_assert(
    std::endian::native == std::endian::little, "the read-back takes the GPU's little-endian floats as they are");

// read_records copies this many bytes per configuration into four floats, so a change to the
// layout of Record has to be matched there and in the kernel. Being 64 bits wide, it also keeps
// the products with a 32-bit n_configs from wrapping.
constexpr std::uint64_t record_bytes = sizeof(Record);

// Creates one buffer inside its own pair of error scopes. With `mapped` set, WebGPU wants a size
// that is a multiple of 4; the size is passed on unrounded, so callers have to keep to that.
Result<Owned<WGPUBuffer>> create_buffer(
    const GpuDevice& gpu, std::string_view label, WGPUBufferUsage usage, std::uint64_t size, WGPUBool mapped)
{
    WGPUBufferDescriptor descriptor = WGPU_BUFFER_DESCRIPTOR_INIT;
    descriptor.label = string_view_of(label);
    descriptor.usage = usage;
    descriptor.size = size;
    descriptor.mappedAtCreation = mapped;
    open_error_scopes(gpu);
    Owned buffer{gpu.api.wgpuDeviceCreateBuffer(gpu.device.get(), &descriptor), gpu.api.wgpuBufferRelease};
    // WebGPU can hand back a non-null handle to an invalid object, so the scopes decide whether
    // creation worked, not the handle. On failure the early return lets Owned release whatever was
    // handed out.
    if (auto created = close_error_scopes(gpu, "could not create the buffer " + std::string(label)); !created) {
        return error_of(created);
    }
    return buffer;
}

// Creates a buffer holding `bytes` from the start: written while mapped at creation, so it needs no copy usage.
Result<Owned<WGPUBuffer>> upload_buffer(
    const GpuDevice& gpu, std::string_view label, WGPUBufferUsage usage, std::span<const std::byte> bytes)
{
    auto buffer = create_buffer(gpu, label, usage, bytes.size(), WGPU_TRUE);
    if (!buffer) {
        return buffer;
    }
    void* mapped = gpu.api.wgpuBufferGetMappedRange(buffer->get(), 0, bytes.size());
    if (mapped == nullptr) {
        return fail("could not write the buffer " + std::string(label));
    }
    std::memcpy(mapped, bytes.data(), bytes.size());
    // The GPU may not use a buffer while it is mapped: without this unmap, the later submission
    // that binds it would fail validation.
    gpu.api.wgpuBufferUnmap(buffer->get());
    return buffer;
}

// Members in creation order, so they are released in reverse.
struct Buffers {
    // The first four buffers take bindings 0 to 3 in bind_buffers; the read-back buffer is not
    // bound and serves only as the target of the copy.
    Owned<WGPUBuffer> closes;
    Owned<WGPUBuffer> prefix;
    Owned<WGPUBuffer> params;
    Owned<WGPUBuffer> output;
    Owned<WGPUBuffer> readback;
};

// Fills the struct step by step; when a step fails, the buffers already stored in it are released
// as it goes out of scope.
Result<Buffers> create_buffers(const GpuDevice& gpu, const Series& series, const Params& params)
{
    const std::uint64_t output_bytes = record_bytes * params.n_configs;
    Buffers buffers;
    const struct {
        // Refers to the member of `buffers` that the loop fills, so each input lands in its own
        // place without a second list to keep in step.
        Owned<WGPUBuffer>& slot;
        std::string_view label;
        WGPUBufferUsage usage;
        // Only a view of the caller's data. upload_buffer copies it before returning, so the
        // series and the parameters need not outlive this function for the GPU's sake.
        std::span<const std::byte> contents;
    } inputs[] = {
        {buffers.closes, "Vindrel native closes", WGPUBufferUsage_Storage, std::as_bytes(std::span(series.closes))},
        {buffers.prefix, "Vindrel native prefix", WGPUBufferUsage_Storage, std::as_bytes(std::span(series.prefix))},
        {buffers.params, "Vindrel native params", WGPUBufferUsage_Uniform, std::as_bytes(std::span(&params, 1))},
    };
    for (const auto& input : inputs) {
        auto buffer = upload_buffer(gpu, input.label, input.usage, input.contents);
        if (!buffer) {
            return error_of(buffer);
        }
        input.slot = std::move(*buffer);
    }
    // The results need two buffers because WebGPU lets MapRead be combined with CopyDst only: the
    // kernel writes to this storage buffer, and the CPU reads a copy of it. Both have the same
    // size, for example 16,000 bytes for 1,000 records of four floats.
    auto output = create_buffer(
        gpu, "Vindrel native output", WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc, output_bytes, WGPU_FALSE);
    if (!output) {
        return error_of(output);
    }
    buffers.output = std::move(*output);
    auto readback = create_buffer(
        gpu, "Vindrel native readback", WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, output_bytes, WGPU_FALSE);
    if (!readback) {
        return error_of(readback);
    }
    buffers.readback = std::move(*readback);
    return buffers;
}

Result<Owned<WGPUShaderModule>> compile_kernel(const GpuDevice& gpu, std::string_view wgsl)
{
    WGPUShaderSourceWGSL source = WGPU_SHADER_SOURCE_WGSL_INIT;
    source.code = string_view_of(wgsl);
    WGPUShaderModuleDescriptor descriptor = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
    // The descriptor only points to `source`, which in turn points to the text of `wgsl`, so both
    // must stay alive until the create call returns. Errors in the WGSL text surface through the
    // validation scope.
    descriptor.nextInChain = &source.chain;
    descriptor.label = string_view_of("Vindrel native WGSL");
    open_error_scopes(gpu);
    Owned module{gpu.api.wgpuDeviceCreateShaderModule(gpu.device.get(), &descriptor), gpu.api.wgpuShaderModuleRelease};
    if (auto compiled = close_error_scopes(gpu, "could not compile the WGSL kernel"); !compiled) {
        return error_of(compiled);
    }
    return module;
}

Result<Owned<WGPUComputePipeline>> create_pipeline(const GpuDevice& gpu, WGPUShaderModule module)
{
    // No pipeline layout is set, so WebGPU derives one from the bindings the shader uses;
    // bind_buffers therefore asks the pipeline for its layout instead of declaring one.
    WGPUComputePipelineDescriptor descriptor = WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT;
    descriptor.label = string_view_of("Vindrel native pipeline");
    descriptor.compute.module = module;
    descriptor.compute.entryPoint = string_view_of("main");
    open_error_scopes(gpu);
    Owned pipeline{
        gpu.api.wgpuDeviceCreateComputePipeline(gpu.device.get(), &descriptor), gpu.api.wgpuComputePipelineRelease};
    if (auto created = close_error_scopes(gpu, "could not create the compute pipeline"); !created) {
        return error_of(created);
    }
    return pipeline;
}

// Members in creation order, so they are released in reverse.
struct Binding {
    Owned<WGPUBindGroupLayout> layout;
    Owned<WGPUBindGroup> group;
};

// One pair of scopes covers both fetching the layout and creating the group. The derived layout
// holds only bindings the entry point uses, so a kernel that leaves out one of the four no longer
// matches these entries and fails here.
Result<Binding> bind_buffers(const GpuDevice& gpu, WGPUComputePipeline pipeline, const Buffers& buffers)
{
    open_error_scopes(gpu);
    Binding binding;
    binding.layout
        = Owned{gpu.api.wgpuComputePipelineGetBindGroupLayout(pipeline, 0), gpu.api.wgpuBindGroupLayoutRelease};
    std::array<WGPUBindGroupEntry, 4> entries{};
    // The position in this array is the binding number: closes 0, prefix 1, params 2, output 3.
    // Reordering it means changing the binding numbers in the kernel as well.
    const std::array<WGPUBuffer, 4> bound{
        buffers.closes.get(), buffers.prefix.get(), buffers.params.get(), buffers.output.get()};
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
        // The initializer sets the size to the whole buffer; the zeroed entry from the array's own
        // initialization would bind a size of 0.
        entries[i] = WGPU_BIND_GROUP_ENTRY_INIT;
        entries[i].binding = i;
        entries[i].buffer = bound[i];
    }
    WGPUBindGroupDescriptor descriptor = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
    descriptor.label = string_view_of("Vindrel native bind group");
    descriptor.layout = binding.layout.get();
    descriptor.entryCount = entries.size();
    descriptor.entries = entries.data();
    binding.group
        = Owned{gpu.api.wgpuDeviceCreateBindGroup(gpu.device.get(), &descriptor), gpu.api.wgpuBindGroupRelease};
    if (auto created = close_error_scopes(gpu, "could not create the bind group"); !created) {
        return error_of(created);
    }
    return binding;
}

// Records the dispatch over the whole grid and the copy of its records to the read-back buffer, and submits them.
Status record_and_submit(const GpuDevice& gpu, WGPUComputePipeline pipeline, WGPUBindGroup bind_group,
    const Buffers& buffers, std::uint32_t n_configs)
{
    const WebGpuApi& api = gpu.api;
    // These scopes stay open through the submission, since mistakes made while recording are
    // typically reported only when the encoder is finished.
    open_error_scopes(gpu);
    WGPUCommandEncoderDescriptor encoder_descriptor = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
    encoder_descriptor.label = string_view_of("Vindrel native encoder");
    Owned encoder{
        api.wgpuDeviceCreateCommandEncoder(gpu.device.get(), &encoder_descriptor), api.wgpuCommandEncoderRelease};
    WGPUComputePassDescriptor pass_descriptor = WGPU_COMPUTE_PASS_DESCRIPTOR_INIT;
    pass_descriptor.label = string_view_of("Vindrel native pass");
    Owned pass{
        api.wgpuCommandEncoderBeginComputePass(encoder.get(), &pass_descriptor), api.wgpuComputePassEncoderRelease};
    api.wgpuComputePassEncoderSetPipeline(pass.get(), pipeline);
    api.wgpuComputePassEncoderSetBindGroup(pass.get(), 0, bind_group, 0, nullptr);
    // Rounds up so that a partly filled last group still runs. With a workgroup size of 64, 65
    // configurations give (65 + 63) / 64 = 2 groups, which is 128 invocations, more than there are
    // configurations; 64 give exactly 1.
    api.wgpuComputePassEncoderDispatchWorkgroups(pass.get(), (n_configs + workgroup_size - 1) / workgroup_size, 1, 1);
    // The encoder accepts no other commands while a pass is open, so the pass must end before the
    // copy is recorded.
    api.wgpuComputePassEncoderEnd(pass.get());
    // Commands of one encoder take effect in order, so the copy sees what the dispatch wrote.
    api.wgpuCommandEncoderCopyBufferToBuffer(
        encoder.get(), buffers.output.get(), 0, buffers.readback.get(), 0, record_bytes * n_configs);
    WGPUCommandBufferDescriptor commands_descriptor = WGPU_COMMAND_BUFFER_DESCRIPTOR_INIT;
    Owned commands{api.wgpuCommandEncoderFinish(encoder.get(), &commands_descriptor), api.wgpuCommandBufferRelease};
    const WGPUCommandBuffer submitted = commands.get();
    api.wgpuQueueSubmit(gpu.queue.get(), 1, &submitted);
    return close_error_scopes(gpu, "could not submit the back-test commands");
}

// The one message the mapping callback sends: its status and the API's text.
struct MapOutcome {
    WGPUMapAsyncStatus status;
    std::string message;
};

// `sender` is the promise in run_gpu_grid, passed through as untyped user data. Setting a promise
// twice throws, and an exception must not pass through the C library that calls this, hence the
// catch.
void on_mapped(WGPUMapAsyncStatus status, WGPUStringView message, void* sender, void* /*unused*/) noexcept
{
    try {
        static_cast<std::promise<MapOutcome>*>(sender)->set_value({status, text_of(message)});
    } catch (const std::future_error&) {
        // The channel holds one message; a later delivery has nowhere to go.
    }
}

std::string_view map_status_name(WGPUMapAsyncStatus status)
{
    switch (status) {
    case WGPUMapAsyncStatus_Success:
        return "Success";
    case WGPUMapAsyncStatus_CallbackCancelled:
        return "CallbackCancelled";
    case WGPUMapAsyncStatus_Error:
        return "Error";
    case WGPUMapAsyncStatus_Aborted:
        return "Aborted";
    default:
        return "Unknown";
    }
}

// Maps the read-back buffer, waits for the device to finish everything submitted and takes the callback's message.
Status map_results(const GpuDevice& gpu, WGPUBuffer readback, std::uint64_t bytes, std::promise<MapOutcome>& sender,
    std::future<MapOutcome>& receiver)
{
    WGPUBufferMapCallbackInfo callback = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
    callback.mode = WGPUCallbackMode_AllowProcessEvents;
    callback.callback = on_mapped;
    callback.userdata1 = &sender;
    gpu.api.wgpuBufferMapAsync(readback, WGPUMapMode_Read, 0, bytes, callback);
    // The true flag makes the poll block until the submitted work is done, so the dispatch and the
    // copy are complete before the results are read.
    gpu.api.wgpuDevicePoll(gpu.device.get(), WGPU_TRUE, nullptr);

    // A wait of zero seconds only looks at the channel. Calling get() on an empty one would block
    // forever, because the promise is still alive in the caller.
    const auto delivered = [&] { return receiver.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    settle(gpu.api, gpu.instance.get(), delivered());
    // Once the waiting poll has returned the callback has run or been discarded, so an empty channel stays empty.
    if (!delivered()) {
        return fail("map_async callback dropped");
    }
    // Taking the outcome uses up the future, so a promise and future pair serves one mapping.
    MapOutcome outcome = receiver.get();
    if (outcome.status != WGPUMapAsyncStatus_Success) {
        const std::string message = "map_async failed: " + std::string(map_status_name(outcome.status));
        if (outcome.message.empty()) {
            return fail(message);
        }
        return fail(message, std::move(outcome.message));
    }
    return {};
}

// Needs a buffer that map_results has mapped successfully. For 3 configurations it returns 12
// floats, the four of each record side by side in grid order.
Result<std::vector<float>> read_records(const GpuDevice& gpu, WGPUBuffer readback, std::uint32_t n_configs)
{
    const std::size_t bytes = record_bytes * n_configs;
    const void* mapped = gpu.api.wgpuBufferGetConstMappedRange(readback, 0, bytes);
    if (mapped == nullptr) {
        return fail("could not read the mapped results");
    }
    std::vector<float> records(std::size_t{4} * n_configs);
    // The mapped pointer is valid only until the unmap below, so the records are copied out first.
    std::memcpy(records.data(), mapped, bytes);
    gpu.api.wgpuBufferUnmap(readback);
    return records;
}

}  // namespace

// Runs one complete round with its own instance, device and buffers, which are released on return.
// The device keeps a reference to `api`, so the table must outlive the call.
Result<GpuGrid> run_gpu_grid(const WebGpuApi& api, const Series& series, std::uint32_t n_configs, std::string_view wgsl,
    const std::optional<AdapterTarget>& target)
{
    const Params params = grid_params(static_cast<std::uint32_t>(series.closes.size()), n_configs);
    // The mapping channel is declared before every GPU object: a callback that runs while they are released
    // still finds it.
    std::promise<MapOutcome> sender;
    std::future<MapOutcome> receiver = sender.get_future();

    auto opened = open_round_device(api, target);
    if (!opened) {
        return error_of(opened);
    }
    const GpuDevice& gpu = *opened;

    auto buffers = create_buffers(gpu, series, params);
    if (!buffers) {
        return error_of(buffers);
    }
    auto module = compile_kernel(gpu, wgsl);
    if (!module) {
        return error_of(module);
    }
    auto pipeline = create_pipeline(gpu, module->get());
    if (!pipeline) {
        return error_of(pipeline);
    }
    auto binding = bind_buffers(gpu, pipeline->get(), *buffers);
    if (!binding) {
        return error_of(binding);
    }

    // The clock starts after buffers, shader, pipeline and bindings exist, and stops once the
    // results are mapped. The timing thus covers recording, submission, GPU work and the wait for
    // the mapping, but not setup or copying the records out.
    const auto start = std::chrono::steady_clock::now();
    auto submitted = record_and_submit(gpu, pipeline->get(), binding->group.get(), *buffers, n_configs);
    if (!submitted) {
        return error_of(submitted);
    }
    auto mapped = map_results(gpu, buffers->readback.get(), record_bytes * n_configs, sender, receiver);
    if (!mapped) {
        return error_of(mapped);
    }
    const auto stop = std::chrono::steady_clock::now();

    auto records = read_records(gpu, buffers->readback.get(), n_configs);
    if (!records) {
        return error_of(records);
    }
    return GpuGrid{
        .records = std::move(*records),
        .adapter = summarize_adapter(gpu.details),
        .timing = throughput(n_configs, stop - start),
        .measured = stop - start,
    };
}

// The returned engine holds `api` by reference, so the table must live as long as the engine does.
GpuEngine in_process_engine(const WebGpuApi& api)
{
    return [&api](const Series& series, std::uint32_t n_configs, const std::optional<AdapterTarget>& target) {
        return run_gpu_grid(api, series, n_configs, kernel_wgsl(), target);
    };
}

// The body awaits nothing, so the whole round runs in one go and blocks the thread that resumes
// it. An asio awaitable starts only when awaited, so `api`, `target` and the floats behind the
// span must stay alive until it has finished.
asio::awaitable<Result<BenchResult>> run_gpu_bench(const WebGpuApi& api, std::span<const float> flat_ohlcv,
    std::uint32_t requested, const std::optional<AdapterTarget>& target)
{
    co_return engine_bench(in_process_engine(api), flat_ohlcv, requested, target);
}

// Works with any engine that returns a grid, since extraction, verification and the summary happen
// here and not in the engine.
Result<BenchResult> engine_bench(const GpuEngine& engine, std::span<const float> flat_ohlcv, std::uint32_t requested,
    const std::optional<AdapterTarget>& target)
{
    // This count, not `requested`, goes to the engine, the verification and the reported
    // configs_tested, so the result describes what actually ran.
    const std::uint32_t n_configs = grid_size(requested, max_gpu_grid);
    auto series = extract_closes(flat_ohlcv);
    if (!series) {
        return error_of(series);
    }
    auto grid = engine(*series, n_configs, target);
    if (!grid) {
        return error_of(grid);
    }
    // Built from the same bar count and grid size that run_gpu_grid uses, so the records are
    // checked against the parameters the kernel was given.
    const Params params = grid_params(static_cast<std::uint32_t>(series->closes.size()), n_configs);
    // Records that fail verification end in an error, so no speed or best configuration is
    // reported for them.
    if (auto verified = verify_grid(*series, params, grid->records); !verified) {
        return error_of(verified);
    }
    return BenchResult{
        .success = true,
        .engine = std::string(gpu_engine_id),
        .mode = std::string(gpu_mode_id),
        .shader = "sma_prefix_parallel_v1",
        .configs_tested = n_configs,
        .bars = static_cast<std::uint32_t>(series->closes.size()),
        .elapsed_sec = grid->timing.elapsed_sec,
        .configs_per_sec = grid->timing.configs_per_sec,
        .workgroup_size = workgroup_size,
        .best = summarize_grid(grid->records, n_configs),
        .adapter = std::move(grid->adapter),
    };
}

}  // namespace vindrel
