/*
 * Sends the GPU helper's answers through their encoders and decoders and checks that grids,
 * surveys and failures come back unchanged, while damaged messages are refused. A message is a
 * four-byte mark, a four-byte body length and the body, whose first byte tells the kind of answer.
 * The refusal cases start from a well-formed message or build one by hand, then break one of these
 * parts, so they depend on that layout and must change with it.
 */
#include "gpu/helper/answer.hpp"

#include <cstring>
#include <functional>

#include <gtest/gtest.h>

namespace vindrel {
namespace {

GridAnswer sample_grid(std::size_t configs)
{
    GridAnswer answer;
    answer.records.resize(4 * configs);
    // Each float gets its own value, so a lost or swapped one shows. Halves of whole numbers this
    // small are exact in a float: 64 configs give 256 values, from 0 to 127.5.
    for (std::size_t i = 0; i < answer.records.size(); ++i) {
        answer.records[i] = static_cast<float>(i) * 0.5F;
    }
    answer.adapter = {.supported = true,
        .vendor = "pci:0x10005",
        .architecture = "Vulkan",
        .device = "llvmpipe (LLVM 15.0.6, 256 bits)",
        .description = "type=Cpu; driver=llvmpipe; info=Mesa"};
    answer.elapsed_ns = 1234567;
    return answer;
}

// The body's length as the header says it, rewritten.
void set_length(std::vector<std::byte>& message, std::uint32_t length)
{
    // The length sits behind the four bytes of the mark. The message must already hold eight
    // bytes, and its real size stays as it was, so header and body can be made to disagree.
    std::memcpy(message.data() + 4, &length, sizeof length);
}

TEST(HelperAnswer, CarriesAGridASurveyAndAFailureUnchanged)
{
    const GridAnswer grid = sample_grid(64);
    const auto decoded = decode_grid_answer(encode_grid_answer(grid));
    ASSERT_TRUE(decoded) << render_chain(decoded.error());
    EXPECT_EQ(decoded->records, grid.records);
    EXPECT_EQ(decoded->adapter.device, grid.adapter.device);
    EXPECT_EQ(decoded->adapter.description, grid.adapter.description);
    EXPECT_TRUE(decoded->adapter.supported);
    EXPECT_EQ(decoded->elapsed_ns, grid.elapsed_ns);

    const AdapterDetails lavapipe{.name = "llvmpipe",
        .vendor_id = 0x10005,
        .backend = WGPUBackendType_Vulkan,
        .type = WGPUAdapterType_CPU,
        .driver = "llvmpipe",
        .driver_info = "Mesa",
        .device_id = 0};
    SurveyAnswer survey{.webgpu_version = 0x1d000101,
        .webgpu_file = "/usr/lib/vindrel/libwgpu_native.so",
        .listed = {lavapipe, lavapipe},
        .picked = lavapipe,
        .vulkan = std::vector<VulkanDevice>{{.vendor_id = 0x10de,
            .device_id = 7,
            .name = "card",
            .driver = "nv",
            .driver_info = "550",
            .pci = PciAddress{0, 3, 0, 0}}}};
    const auto surveyed = decode_survey_answer(encode_survey_answer(survey));
    ASSERT_TRUE(surveyed) << render_chain(surveyed.error());
    EXPECT_EQ(surveyed->webgpu_version, survey.webgpu_version);
    EXPECT_EQ(surveyed->webgpu_file, survey.webgpu_file);
    EXPECT_EQ(surveyed->listed, survey.listed);
    ASSERT_TRUE(surveyed->picked);
    EXPECT_EQ(*surveyed->picked, *survey.picked);
    ASSERT_TRUE(surveyed->vulkan);
    EXPECT_EQ(*surveyed->vulkan, *survey.vulkan);

    // A survey can succeed as a whole while its pick or its Vulkan list holds an error. Chains of
    // two texts and of one check that each error keeps its entries and their order.
    survey.picked = std::unexpected(Error{{"no native GPU adapter available", "none fits"}});
    survey.vulkan = std::unexpected(Error{{"could not load the Vulkan loader libvulkan.so.1"}});
    const auto without = decode_survey_answer(encode_survey_answer(survey));
    ASSERT_TRUE(without) << render_chain(without.error());
    EXPECT_EQ(without->picked.error().chain, survey.picked.error().chain);
    EXPECT_EQ(without->vulkan.error().chain, survey.vulkan.error().chain);

    // Either decoder must accept a failure answer and hand its chain back as its own error,
    // whichever kind of answer was due.
    const Error failure{{"request_device failed", "out of memory"}};
    for (const auto& message : {encode_failure_answer(failure)}) {
        EXPECT_EQ(decode_grid_answer(message).error().chain, failure.chain);
        EXPECT_EQ(decode_survey_answer(message).error().chain, failure.chain);
    }
}

TEST(HelperAnswer, RefusesACutOversizedOrMalformedMessage)
{
    const auto grid = encode_grid_answer(sample_grid(64));
    const struct {
        const char* name;
        // Each message is built only when its case runs, so the very large ones need not exist at
        // the same time.
        std::function<std::vector<std::byte>()> make;
    } cases[] = {
        {"empty", [] { return std::vector<std::byte>{}; }},
        {"header cut", [&] { return std::vector<std::byte>(grid.begin(), grid.begin() + 5); }},
        {"body cut", [&] { return std::vector<std::byte>(grid.begin(), grid.end() - 1); }},
        {"one byte too many",
            [&] {
                // The header keeps the old length, which leaves the added byte unaccounted for.
                auto m = grid;
                m.push_back(std::byte{0});
                return m;
            }},
        {"length says more than is there",
            [&] {
                auto m = grid;
                // The whole message's size counts the eight header bytes too, so the header claims
                // eight more body bytes than there are.
                set_length(m, static_cast<std::uint32_t>(m.size()));
                return m;
            }},
        {"another mark",
            [&] {
                auto m = grid;
                m[0] = std::byte{'X'};
                return m;
            }},
        {"a survey where a grid is due", [] { return encode_survey_answer({}); }},
        {"an unknown kind",
            [&] {
                auto m = grid;
                m[8] = std::byte{9};
                return m;
            }},
        {"more than 200000 records", [] { return encode_grid_answer(sample_grid(max_answer_records + 1)); }},
        {"a body beyond the largest",
            [] {
                std::vector<std::byte> m(answer_header_bytes + max_answer_body + 1);
                // Mark and length both match the buffer here, so neither a wrong mark nor a cut
                // body accounts for the refusal.
                std::memcpy(m.data(), "VGA1", 4);
                set_length(m, static_cast<std::uint32_t>(max_answer_body + 1));
                return m;
            }},
        {"a failure without a message",
            [] {
                auto m = encode_failure_answer(Error{{"x"}});
                // The chain's count, right after the kind, set to 0; the message's bytes are left over.
                std::memset(m.data() + answer_header_bytes + 1, 0, 4);
                return m;
            }},
        {"a text longer than any",
            [&] {
                auto m = grid;
                const std::uint32_t huge = 0xffffffffU;
                // Only the four bytes behind the kind change; the header still matches the size,
                // so the refusal has to come from reading the body.
                std::memcpy(m.data() + answer_header_bytes + 1, &huge, sizeof huge);
                return m;
            }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode_grid_answer(c.make());
        ASSERT_FALSE(decoded);
        // The text matters as much as the refusal: a well-formed failure answer also decodes to an
        // error, so only this comparison shows that the one with an empty chain was rejected as
        // malformed.
        EXPECT_EQ(decoded.error().message(), "the GPU helper's answer is malformed");
    }
    // The same for a survey: cut anywhere, it is refused.
    const auto survey = encode_survey_answer({.listed = {AdapterDetails{.name = "a"}}, .picked = AdapterDetails{}});
    // Tries each shorter length from 0 up to one byte less than the whole, so cuts fall in the
    // header as well as in the body.
    for (std::size_t size = 0; size < survey.size(); ++size) {
        EXPECT_FALSE(decode_survey_answer(std::span(survey).first(size))) << size;
    }
    // The uncut message must still decode, which shows that the refusals above came from the cut
    // and not from the survey itself.
    EXPECT_TRUE(decode_survey_answer(survey));
}

}  // namespace
}  // namespace vindrel
