/*
 * Fills a WebGPU table with generated static functions, one per entry, that reach the live fake
 * through a single file-wide pointer. The constructor claims that pointer before it fills the
 * table and aborts if another fake holds it; the destructor clears it for the next fake.
 */
#include "gpu/webgpu/fake_webgpu.hpp"

#include <cstdlib>
#include <cstdio>

namespace vindrel::testing {
namespace {

FakeWebGpu* active = nullptr;

template <typename Pointer>
struct Forward;

// The table entry for one function: the fake's replacement when set, else the real table's entry.
template <typename R, typename... Args>
struct Forward<R (*)(Args...)> {
    template <auto replacement, auto original>
    static R call(Args... args)
    {
        // Looked up on each call, so a replacement set after construction takes effect at once.
        const auto& override = active->overrides.*replacement;
        if (override) {
            return override(args...);
        }
        return (active->real.*original)(args...);
    }
};

}  // namespace

FakeWebGpu::FakeWebGpu(const WebGpuApi& real_table) : real(real_table)
{
    if (active != nullptr) {
        std::fputs("FakeWebGpu: a second fake while the first is alive\n", stderr);
        std::abort();
    }
    active = this;
#define VINDREL_WEBGPU_FORWARD(name)                                                                              \
    table.name = &Forward<decltype(table.name)>::call<&WebGpuOverrides::name, &WebGpuApi::name>;
    VINDREL_WEBGPU_FUNCTIONS(VINDREL_WEBGPU_FORWARD)
#undef VINDREL_WEBGPU_FORWARD
}

FakeWebGpu::~FakeWebGpu()
{
    active = nullptr;
}

}  // namespace vindrel::testing
