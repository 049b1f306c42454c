#include "gpu/webgpu/api.hpp"

#include <dlfcn.h>

#include "core/shared_library.hpp"

#ifndef VINDREL_WEBGPU_LIBRARY_NAME
#error "VINDREL_WEBGPU_LIBRARY_NAME must name the WebGPU shared library"
#endif

namespace vindrel {

Result<WebGpuApi> load_webgpu(const std::string& library)
{
    // RTLD_LOCAL keeps the library's symbols out of the global namespace; everything goes through the table.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return fail("could not load the WebGPU library " + library, dl_error_text());
    }
    WebGpuApi api;
#define VINDREL_WEBGPU_RESOLVE(name)                                                               \
    if (!resolve_symbol(handle, #name, api.name)) {                                                \
        ::dlclose(handle);                                                                         \
        return fail("the WebGPU library " + library + " lacks " #name);                            \
    }
    VINDREL_WEBGPU_FUNCTIONS(VINDREL_WEBGPU_RESOLVE)
#undef VINDREL_WEBGPU_RESOLVE
    return api;
}

const Result<WebGpuApi>& webgpu_api()
{
    // Opened once and never closed: the library registers thread-local destructors of its own runtime,
    // so unloading it is not safe, and every round reuses the same table.
    static const Result<WebGpuApi> api = load_webgpu(VINDREL_WEBGPU_LIBRARY_NAME);
    return api;
}

}  // namespace vindrel
