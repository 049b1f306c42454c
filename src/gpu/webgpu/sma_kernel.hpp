#pragma once

#include <string_view>

namespace vindrel {

/// The WGSL source of the back-test kernel (sma_kernel.wgsl beside this header), entry point `main`, embedded at
/// build time.
[[nodiscard]] std::string_view kernel_wgsl();

}  // namespace vindrel
