#include "gpu/webgpu/api.hpp"

#include "core/shared_library.hpp"

#ifndef VINDREL_WEBGPU_LIBRARY_NAME
#error "VINDREL_WEBGPU_LIBRARY_NAME must name the WebGPU shared library"
#endif

namespace vindrel {

Result<WebGpuApi> load_webgpu(const std::string& library)
{
    return load_library<WebGpuApi>("the WebGPU library", library, [](EntryPoints& entries, WebGpuApi& api) {
#define VINDREL_WEBGPU_REQUIRE(name) entries.require(#name, api.name);
        VINDREL_WEBGPU_FUNCTIONS(VINDREL_WEBGPU_REQUIRE)
#undef VINDREL_WEBGPU_REQUIRE
    });
}

std::string_view webgpu_library_name()
{
    return VINDREL_WEBGPU_LIBRARY_NAME;
}

const Result<WebGpuApi>& webgpu_api()
{
    // Opened once and never closed: the library registers thread-local destructors of its own runtime,
    // so unloading it is not safe, and every round reuses the same table.
    static const Result<WebGpuApi> api = load_webgpu(std::string(webgpu_library_name()));
    return api;
}

}  // namespace vindrel
