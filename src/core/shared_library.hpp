#pragma once

#include <dlfcn.h>

#include <string>

namespace vindrel {

/// The dynamic loader's text for its latest failure, or "no reason given" when it keeps none.
[[nodiscard]] inline std::string dl_error_text()
{
    const char* text = ::dlerror();
    return text != nullptr ? std::string(text) : std::string("no reason given");
}

/// Looks `name` up in the opened `library` and stores it in `slot` as the table's own function type; false when the
/// library lacks it.
template <typename Pointer>
[[nodiscard]] bool resolve_symbol(void* library, const char* name, Pointer& slot)
{
    slot = reinterpret_cast<Pointer>(::dlsym(library, name));
    return slot != nullptr;
}

}  // namespace vindrel
