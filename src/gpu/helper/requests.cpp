/*
 * Carries GPU work across a process boundary, with both ends in one place. On the calling side, an
 * engine or survey call turns its parameters into argument words, has `run_gpu_helper` start the
 * program with them and decodes the bytes that come back. On the helper side, `serve_gpu_request`
 * picks the job by its first word and answers with encoded bytes, whether the job succeeded or
 * failed. The word order written by `round_request` and read by `serve_round` is a contract
 * between the two, so a change to one needs the same change in the other.
 */
#include "gpu/helper/requests.hpp"

#include <charconv>
#include <string_view>
#include <utility>

#include "core/shared_library.hpp"
#include "gpu/helper/process.hpp"
#include "gpu/series.hpp"
#include "gpu/synthetic_series.hpp"
#include "gpu/vulkan/devices.hpp"
#include "gpu/webgpu/api.hpp"
#include "gpu/webgpu/sma_kernel.hpp"

namespace vindrel {
namespace {

constexpr std::string_view round_word = "round";
constexpr std::string_view survey_word = "survey";

// The fields of a target after the count, in the order `round_request` writes them.
constexpr std::size_t target_fields = 8;

// Accepts a word only when the number takes up all of it and fits 32 bits: "12" gives 12, while
// "", "12x", "-1" and "4294967296" give nothing.
std::optional<std::uint32_t> number_of(const std::string& text)
{
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::byte> serve_round(std::span<const std::string> words)
{
    const auto n_configs = words.empty() ? std::nullopt : number_of(words[0]);
    // Only 1 word (the count) or 1 + 8 = 9 words (the count and a target) pass, which is what
    // makes the indexing up to `words[8]` below valid.
    if (!n_configs || (words.size() != 1 && words.size() != 1 + target_fields)) {
        return encode_failure_answer(Error{{"the GPU helper cannot read its request"}});
    }
    std::optional<AdapterTarget> target;
    if (words.size() == 1 + target_fields) {
        const auto occurrence = number_of(words[1]);
        const auto vendor = number_of(words[2]);
        const auto device = number_of(words[3]);
        const auto backend = number_of(words[4]);
        const auto type = number_of(words[5]);
        if (!occurrence || !vendor || !device || !backend || !type) {
            return encode_failure_answer(Error{{"the GPU helper cannot read its request"}});
        }
        // The initializer follows the struct's order, not the words': `device_id` stands last in
        // the details but comes from `words[3]`, between the vendor and the backend.
        target = AdapterTarget{
            .details = {.name = words[6],
                .vendor_id = *vendor,
                .backend = static_cast<WGPUBackendType>(*backend),
                .type = static_cast<WGPUAdapterType>(*type),
                .driver = words[7],
                .driver_info = words[8],
                .device_id = *device},
            .occurrence = *occurrence,
        };
    }
    const Result<WebGpuApi>& webgpu = webgpu_api();
    if (!webgpu) {
        return encode_failure_answer(webgpu.error());
    }
    auto series = extract_closes(generate_flat_ohlcv());
    if (!series) {
        return encode_failure_answer(series.error());
    }
    // Should the grid end up with another count than the request's, the size check in
    // `helper_engine` turns the answer down.
    auto grid = run_gpu_grid(*webgpu, *series, grid_size(*n_configs, max_gpu_grid), kernel_wgsl(), target);
    if (!grid) {
        return encode_failure_answer(grid.error());
    }
    return encode_grid_answer({.records = std::move(grid->records),
        .adapter = std::move(grid->adapter),
        .elapsed_ns = grid->measured.count()});
}

std::vector<std::byte> serve_survey()
{
    const Result<WebGpuApi>& webgpu = webgpu_api();
    if (!webgpu) {
        return encode_failure_answer(webgpu.error());
    }
    auto survey = survey_adapters(*webgpu);
    if (!survey) {
        return encode_failure_answer(survey.error());
    }
    // A Vulkan loader that cannot be opened does not fail the survey: its error travels inside the
    // answer in place of the device list.
    const auto vulkan = load_vulkan(vulkan_loader_name);
    return encode_survey_answer({
        .webgpu_version = webgpu->wgpuGetVersion(),
        .webgpu_file
        = library_file_of(reinterpret_cast<const void*>(webgpu->wgpuGetVersion)).value_or("location unknown"),
        .listed = std::move(survey->listed),
        .picked = std::move(survey->picked),
        .vulkan = vulkan ? list_vulkan_devices(*vulkan)
                         : Result<std::vector<VulkanDevice>>(std::unexpected(vulkan.error())),
    });
}

}  // namespace

std::vector<std::string> round_request(std::uint32_t n_configs, const std::optional<AdapterTarget>& target)
{
    std::vector<std::string> words{std::string(round_word), std::to_string(n_configs)};
    if (target) {
        const AdapterDetails& d = target->details;
        // Widening to 64 bits lets one loop print fields of different types; `number_of` reads
        // them back as 32-bit values.
        for (const std::uint64_t number :
            {std::uint64_t{target->occurrence}, std::uint64_t{d.vendor_id}, std::uint64_t{d.device_id},
                static_cast<std::uint64_t>(d.backend), static_cast<std::uint64_t>(d.type)}) {
            words.push_back(std::to_string(number));
        }
        // Each text stays one word of its own, even when empty, because `serve_round` goes by the
        // word count: 2 + 8 = 10 words leave here and 9 remain once "round" is taken off.
        words.insert(words.end(), {d.name, d.driver, d.driver_info});
    }
    return words;
}

std::vector<std::string> survey_request()
{
    return {std::string(survey_word)};
}

std::vector<std::byte> serve_gpu_request(std::span<const std::string> words)
{
    // A round checks its own length after losing its first word; a survey takes no further words,
    // so "survey" followed by anything else ends in the failure answer.
    if (!words.empty() && words[0] == round_word) {
        return serve_round(words.subspan(1));
    }
    if (words.size() == 1 && words[0] == survey_word) {
        return serve_survey();
    }
    return encode_failure_answer(Error{{"the GPU helper cannot read its request"}});
}

GpuEngine helper_engine(std::filesystem::path program, std::chrono::seconds timeout, std::stop_token stop)
{
    // The closure owns its path and stop token, so it does not depend on this call's arguments,
    // and each run copies the token so that the engine can be used again.
    return [program = std::move(program), timeout, stop = std::move(stop)](const Series& /*series*/,
               std::uint32_t n_configs, const std::optional<AdapterTarget>& target) -> Result<GpuGrid> {
        auto message = run_gpu_helper(
            program, round_request(n_configs, target), {.subject = "GPU round", .timeout = timeout, .stop = stop});
        if (!message) {
            return error_of(message);
        }
        auto answer = decode_grid_answer(*message);
        if (!answer) {
            return error_of(answer);
        }
        // For 1000 configurations exactly 4000 floats are accepted; `std::size_t{4}` keeps the
        // product from wrapping at 32 bits. A negative time is refused here because `throughput`
        // would count it as 0.
        if (answer->records.size() != std::size_t{4} * n_configs || answer->elapsed_ns < 0) {
            return fail("the GPU helper's answer is malformed");
        }
        const std::chrono::nanoseconds measured(answer->elapsed_ns);
        return GpuGrid{
            .records = std::move(answer->records),
            .adapter = std::move(answer->adapter),
            .timing = throughput(n_configs, measured),
            .measured = measured,
        };
    };
}

Result<SurveyAnswer> survey_in_helper(
    const std::filesystem::path& program, std::chrono::seconds timeout, std::stop_token stop)
{
    auto message = run_gpu_helper(
        program, survey_request(), {.subject = "GPU adapter survey", .timeout = timeout, .stop = std::move(stop)});
    if (!message) {
        return error_of(message);
    }
    return decode_survey_answer(*message);
}

std::vector<ListedAdapter> listing_of(const SurveyAnswer& survey)
{
    // A named empty list lets both branches of the conditional below refer to existing vectors, so
    // neither is copied to choose between them.
    const std::vector<VulkanDevice> none;
    return list_adapters(survey.listed, survey.vulkan ? *survey.vulkan : none,
        survey.picked ? std::optional(*survey.picked) : std::nullopt);
}

}  // namespace vindrel
