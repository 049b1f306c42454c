#include "gpu/webgpu/sma_kernel.hpp"

#include <string_view>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vindrel
