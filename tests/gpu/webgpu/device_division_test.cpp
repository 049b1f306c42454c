// The kernel on a real Vulkan device does not depend on how the device divides: its division routine matches the
// host's IEEE division bit for bit, and its records stay equal to the CPU engine's when the device's quotient is
// made wrong by a few ulp.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/cpu/simd.hpp"
#include "gpu/webgpu/gpu_device.hpp"
#include "gpu/webgpu/runner.hpp"
#include "gpu/webgpu/sma_kernel.hpp"
#include "support/float_bits.hpp"
#include "support/series_fixture.hpp"

namespace vindrel {
namespace {

std::string replaced(std::string text, std::string_view from, std::string_view to)
{
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "the kernel no longer holds: " << from;
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

constexpr std::string_view device_quotient = "fn device_quotient(a: f32, b: f32) -> f32 {\n    return a / b;\n}\n";
constexpr std::string_view entry_point = "fn main(@builtin(global_invocation_id) gid: vec3<u32>) {\n";

// The kernel with the device's quotient off by 1 to `max_ulps` ulp, up or down, differently on every call and in
// every invocation.
std::string with_wrong_device_quotient(std::string_view wgsl, std::uint32_t max_ulps)
{
    const std::string wrong = R"(var<private> perturbation: u32;
fn device_quotient(a: f32, b: f32) -> f32 {
    perturbation = perturbation * 1664525u + 1013904223u;
    let draw = perturbation >> 8u;
    let ulps = 1u + draw % )" + std::to_string(max_ulps)
        + R"(u;
    let exact = bitcast<u32>(a / b);
    return bitcast<f32>(select(exact - ulps, exact + ulps, (draw & 0x800000u) != 0u));
}
)";
    std::string text = replaced(std::string(wgsl), device_quotient, wrong);
    return replaced(std::move(text), entry_point,
        std::string(entry_point) + "    perturbation = gid.x * 2654435769u + 0x5bd1e995u;\n");
}

// The kernel's division routine as an entry point over the kernel's own bindings: invocation g divides
// closes[4g + j] by prefix[4g + j] for j = 0 … 3 and writes the four quotients' bits to output[g].
std::string division_shader()
{
    std::string text = replaced(std::string(kernel_wgsl()), "fn main(", "fn backtest(");
    return text + R"(
@compute @workgroup_size(128)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
    let g = gid.x;
    if (g >= params.n_configs) {
        return;
    }
    var quotients = vec4<u32>();
    for (var j = 0u; j < 4u; j++) {
        quotients[j] = divide_bits(bitcast<u32>(closes[4u * g + j]), bitcast<u32>(prefix[4u * g + j]));
    }
    output[g] = bitcast<vec4<f32>>(quotients);
}
)";
}

using DeviceDivision = testing::VulkanDeviceTest;
using testing::hex_bits;
using testing::real_webgpu;
using testing::synthetic_series;

// Division operands: every pair of the edge values, then random pairs drawn from classes that reach every
// branch of the routine (normal, subnormal and overflowing quotients, subnormal operands, exact quotients and
// ties between subnormals, significands close to each other).
struct Pairs {
    std::vector<float> dividends;
    std::vector<float> divisors;
};

Pairs division_pairs(std::size_t count)
{
    const float tiny = std::numeric_limits<float>::denorm_min();
    const float small = std::numeric_limits<float>::min();
    const float big = std::numeric_limits<float>::max();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> edges{0.0F, tiny, 2 * tiny, 3 * tiny, small - tiny, small, small + tiny, 0x1p-127F,
        1.0F, 1.5F, 3.0F, 0x1.fffffeP0F, 0x1.000002P0F, 7.0F, 0x1p100F, big, big / 2, inf,
        std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::signaling_NaN(),
        std::bit_cast<float>(0x7fffffffU)};
    const std::size_t positive = edges.size();
    for (std::size_t i = 0; i < positive; ++i) {
        edges.push_back(-edges[i]);
    }

    Pairs pairs;
    pairs.dividends.reserve(count);
    pairs.divisors.reserve(count);
    for (const float a : edges) {
        for (const float b : edges) {
            pairs.dividends.push_back(a);
            pairs.divisors.push_back(b);
        }
    }

    std::mt19937 random(20261216);
    const auto bits = [&](std::uint32_t mask) { return static_cast<std::uint32_t>(random()) & mask; };
    const auto with_exponent = [&](std::int64_t exponent) {
        const auto field = static_cast<std::uint32_t>(std::clamp<std::int64_t>(exponent, 0, 254));
        return std::bit_cast<float>(bits(0x807fffffU) | field << 23);
    };
    const auto subnormal = [&] { return std::bit_cast<float>(bits(0x80000000U) | bits(0x7fffffU) >> bits(15)); };
    while (pairs.dividends.size() < count) {
        const auto a_exponent = static_cast<std::int64_t>(bits(0xff));
        float a = 0.0F;
        float b = 0.0F;
        switch (random() % 8) {
        case 0:  // any bits at all
            a = std::bit_cast<float>(bits(0xffffffffU));
            b = std::bit_cast<float>(bits(0xffffffffU));
            break;
        case 1:  // normal quotients
            a = with_exponent(1 + a_exponent % 254);
            b = with_exponent(1 + a_exponent % 254 + static_cast<std::int64_t>(bits(7)) - 3);
            break;
        case 2:  // quotients around and below the smallest normal: exponent fields -36 … 27
            a = with_exponent(1 + a_exponent % 64);
            b = with_exponent(1 + a_exponent % 64 + 100 + bits(0x3f));
            break;
        case 3:  // subnormal operands
            a = subnormal();
            b = bits(1) != 0U ? subnormal() : with_exponent(a_exponent);
            break;
        case 4:  // divisors with short significands: exact quotients, and ties when the quotient is subnormal
            a = with_exponent(bits(0xff));
            b = std::bit_cast<float>(bits(0x80000000U) | bits(0xff) << 23 | (bits(3) << 21));
            break;
        case 5:  // short integers
            a = static_cast<float>(bits(0xfff)) * (bits(1) != 0U ? -1.0F : 1.0F);
            b = static_cast<float>(1 + bits(0xff));
            break;
        case 6:  // quotients around the largest float: exponent fields 251 … 258
            a = with_exponent(128 + a_exponent % 127);
            b = with_exponent(128 + a_exponent % 127 - 124 - bits(7));
            break;
        default:  // significands next to each other, so the quotient is just above or below 1
        {
            const std::uint32_t base = bits(0x7fffffffU);
            a = std::bit_cast<float>(base);
            b = std::bit_cast<float>(base + bits(7) - 3);
            break;
        }
        }
        pairs.dividends.push_back(a);
        pairs.divisors.push_back(b);
    }
    return pairs;
}

// Divides every pair on the device with `wgsl` (a division shader) and counts the quotients that differ from the
// host's, any two NaNs counting as equal; the first few are named.
void expect_host_quotients(const std::string& wgsl, std::size_t count)
{
    volatile float subnormal = 0x1p-140F;
    ASSERT_EQ(subnormal / 2.0F, 0x1p-141F) << "the host flushes subnormals, so it cannot be the reference";

    const Pairs pairs = division_pairs(count);
    std::vector<float> expected(count);
    for (std::size_t i = 0; i < count; ++i) {
        expected[i] = pairs.dividends[i] / pairs.divisors[i];
    }
    const Series operands{pairs.dividends, pairs.divisors};
    const auto grid = run_gpu_grid(real_webgpu(), operands, static_cast<std::uint32_t>(count / 4), wgsl);
    ASSERT_TRUE(grid) << render_chain(grid.error());
    ASSERT_EQ(grid->records.size(), count);

    std::size_t differing = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const float device = grid->records[i];
        const float host = expected[i];
        if (std::bit_cast<std::uint32_t>(device) == std::bit_cast<std::uint32_t>(host)
            || (std::isnan(device) && std::isnan(host))) {
            continue;
        }
        if (++differing <= 5) {
            ADD_FAILURE() << hex_bits(pairs.dividends[i]) << " / " << hex_bits(pairs.divisors[i]) << ": device "
                          << hex_bits(device) << ", host " << hex_bits(host);
        }
    }
    EXPECT_EQ(differing, 0U) << "of " << count << " quotients";
}

TEST_F(DeviceDivision, RoutineMatchesTheHostOnTenMillionPairs)
{
    expect_host_quotients(division_shader(), std::size_t{10} << 20);
}

// Guesses wrong by up to 6 ulp take the correction by one and the restoring fallback.
TEST_F(DeviceDivision, RoutineMatchesTheHostWhenTheDeviceQuotientIsOffBySixUlp)
{
    expect_host_quotients(with_wrong_device_quotient(division_shader(), 6), std::size_t{2} << 20);
}

// Closes on a grid of `step` from `start`, moving by -2 … 2 steps a bar: their sums are exact for long stretches,
// so the two averages often tie or differ by an ulp.
std::vector<float> quantised_walk(float start, float step, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<float> closes(1024);
    std::int64_t level = 0;
    for (float& close : closes) {
        level += static_cast<std::int64_t>(random() % 5) - 2;
        close = start + static_cast<float>(level) * step;
    }
    return closes;
}

std::vector<float> one_two_three(std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<float> closes(1024);
    for (float& close : closes) {
        close = static_cast<float>(1 + random() % 3);
    }
    return closes;
}

struct NamedSeries {
    const char* name;
    std::vector<float> closes;
};

std::vector<NamedSeries> round_and_near_tie_series()
{
    return {
        {"the round's series", synthetic_series().closes},
        {"integer closes", quantised_walk(100.0F, 1.0F, 1)},
        {"steps of 0.25", quantised_walk(100.0F, 0.25F, 2)},
        {"steps of 2^-20 around 1", quantised_walk(1.0F, 0x1p-20F, 3)},
        {"steps of one ulp around 100", quantised_walk(100.0F, 0x1p-17F, 4)},
        {"closes of 1, 2 and 3", one_two_three(5)},
        {"constant with a few moves", [] {
             std::vector<float> closes(1024, 100.0F);
             for (std::size_t i = 150; i < closes.size(); i += 173) {
                 closes[i] = 101.0F;
             }
             return closes;
         }()},
    };
}

// How the records of `wgsl` for a grid of `grid` configurations over `closes` compare with the CPU engine's: the
// number of floats that differ (any two NaNs counting as equal) and the first of them.
struct Comparison {
    std::size_t differing = 0;
    std::string first;
};

Comparison compare_with_the_cpu(const std::vector<float>& closes, const std::string& wgsl, std::uint32_t grid)
{
    const testing::PreparedSeries p = testing::prepare_series(closes, grid);
    std::vector<float> expected(std::size_t{4} * grid);
    evaluate_configs(p.closes, p.prefix, p.params, {.first = 0, .count = grid}, expected, best_simd_level());
    const auto result = run_gpu_grid(real_webgpu(), Series{p.closes, p.prefix}, grid, wgsl);
    if (!result) {
        return {expected.size(), render_chain(result.error())};
    }
    Comparison comparison;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const float gpu = result->records[i];
        const float cpu = expected[i];
        if (std::bit_cast<std::uint32_t>(gpu) == std::bit_cast<std::uint32_t>(cpu)
            || (std::isnan(gpu) && std::isnan(cpu))) {
            continue;
        }
        if (comparison.differing++ == 0) {
            comparison.first = "configuration " + std::to_string(i / 4) + ", float " + std::to_string(i % 4) + ": GPU "
                + hex_bits(gpu) + ", CPU " + hex_bits(cpu);
        }
    }
    return comparison;
}

// The kernel as it is, on every distinct configuration (ids m and m + 100 share theirs), and with the device's
// quotient off by 1 to 3 ulp on a grid of 16384, where each configuration meets the errors of 164 invocations.
TEST_F(DeviceDivision, RecordsEqualTheCpuEnginesWhenTheDeviceQuotientIsOffByOneToThreeUlp)
{
    const std::string wrong = with_wrong_device_quotient(kernel_wgsl(), 3);
    for (const auto& series : round_and_near_tie_series()) {
        SCOPED_TRACE(series.name);
        const Comparison as_it_is = compare_with_the_cpu(series.closes, std::string(kernel_wgsl()), 128);
        EXPECT_EQ(as_it_is.differing, 0U) << as_it_is.first;
        const Comparison wrongly_divided = compare_with_the_cpu(series.closes, wrong, 16384);
        EXPECT_EQ(wrongly_divided.differing, 0U) << wrongly_divided.first;
    }
}

// The same error reaches the records when the kernel takes the device's quotient as it is.
TEST_F(DeviceDivision, TheWrongQuotientChangesRecordsThatTrustIt)
{
    const std::string trusting = replaced(std::string(kernel_wgsl()), "fn divide_bits(a: u32, b: u32) -> u32 {\n",
        "fn divide_bits(a: u32, b: u32) -> u32 {\n"
        "    return bitcast<u32>(device_quotient(bitcast<f32>(a), bitcast<f32>(b)));\n"
        "}\n"
        "fn unused_divide_bits(a: u32, b: u32) -> u32 {\n");
    const std::string wrong = with_wrong_device_quotient(trusting, 3);
    EXPECT_GT(compare_with_the_cpu(synthetic_series().closes, wrong, 16384).differing, 0U);
}

}  // namespace
}  // namespace vindrel
