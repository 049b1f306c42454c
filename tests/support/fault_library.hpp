#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vindrel::testing {

/// Whether a library in LD_LIBRARY_PATH is found before the one beside vindrel-gpu: not in the sanitized build,
/// whose binaries carry an old-style run path (the top-level CMakeLists.txt says why), searched before the variable.
inline constexpr bool library_path_comes_first =
#ifdef VINDREL_OLD_STYLE_RUN_PATH
    false;
#else
    true;
#endif

/// Why a fault test is skipped where `library_path_comes_first` is false.
inline constexpr const char* no_library_in_front
    = "the helper's old-style run path finds the real WebGPU library before LD_LIBRARY_PATH";

}  // namespace vindrel::testing
