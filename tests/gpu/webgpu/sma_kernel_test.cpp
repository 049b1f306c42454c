/*
 * Checks the WGSL kernel's text without running it, so no GPU is needed: pieces of shader source
 * are searched for verbatim, some written out here and some built from the C++ rules. A change of
 * spacing or naming in the kernel therefore fails these tests just as a changed number does.
 */
#include "gpu/webgpu/sma_kernel.hpp"

#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "gpu/backtest.hpp"

namespace vindrel {
namespace {

TEST(KernelWgsl, DeclaresTheInterfaceTheRunnerBinds)
{
    const std::string_view text = kernel_wgsl();
    for (const char* piece : {"@compute @workgroup_size(128)", "fn main(", "@group(0) @binding(0) var<storage, read> closes",
             "@group(0) @binding(1) var<storage, read> prefix", "@group(0) @binding(2) var<uniform> params",
             "@group(0) @binding(3) var<storage, read_write> output: array<vec4<f32>>"}) {
        EXPECT_NE(text.find(piece), std::string_view::npos) << piece;
    }
}

// The kernel restates the rules of gpu/backtest.hpp in WGSL; here both statements meet.
TEST(KernelWgsl, StatesTheSameRulesAsTheCpuSide)
{
    // A period's cycle: the first id after 0 that has id 0's period again.
    const auto cycle = [](auto period) {
        // Starts at 1 because id 0 matches itself. For periods that count up and wrap, the first
        // return is the modulus: 5, 6, 7, 5 gives 3. The loop ends only if id 0's period comes
        // back.
        std::uint32_t id = 1;
        while (period(id) != period(0)) {
            ++id;
        }
        return id;
    };
    const auto fast = [](std::uint32_t id) { return periods_for(id).fast; };
    const auto slow = [](std::uint32_t id) { return periods_for(id).slow; };
    const auto u32 = [](std::uint32_t value) { return std::to_string(value) + "u"; };
    const std::string_view text = kernel_wgsl();
    for (const std::string& rule : {
             "let fast = " + u32(fast(0)) + " + config_id % " + u32(cycle(fast)) + ";",
             "var slow = " + u32(slow(0)) + " + config_id % " + u32(cycle(slow)) + ";",
             "if (n < " + u32(min_traded_bars) + ")",
             "@workgroup_size(" + std::to_string(workgroup_size) + ")",
         }) {
        EXPECT_NE(text.find(rule), std::string_view::npos) << rule;
    }
}

}  // namespace
}  // namespace vindrel
