#include "gpu/webgpu/api.hpp"

#include <dlfcn.h>

#ifndef VINDREL_WEBGPU_LIBRARY_NAME
#error "VINDREL_WEBGPU_LIBRARY_NAME must name the WebGPU shared library"
#endif

namespace vindrel {
namespace {

std::string last_dl_error()
{
    const char* text = ::dlerror();
    return text != nullptr ? std::string(text) : std::string("unknown dynamic loader error");
}

template <typename Pointer>
bool resolve(void* library, const char* name, Pointer& slot)
{
    slot = reinterpret_cast<Pointer>(::dlsym(library, name));
    return slot != nullptr;
}

}  // namespace

Result<WebGpuApi> load_webgpu(const std::string& library)
{
    // RTLD_LOCAL keeps the library's symbols out of the global namespace; everything goes through the table.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return fail("could not load the WebGPU library " + library, last_dl_error());
    }
    WebGpuApi api;
#define VINDREL_WEBGPU_RESOLVE(name)                                                               \
    if (!resolve(handle, #name, api.name)) {                                                       \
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
