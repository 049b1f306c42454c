/*
 * Wraps the dynamic loader's C calls so that failures come back as text or an empty optional.
 * `open_library` comes first: it yields the handle that `symbol`, `path` and `close_library` then
 * work on, and on failure it collects the loader's reason at once.
 */
#include "core/shared_library.hpp"

#include <dlfcn.h>
#include <link.h>

namespace vindrel {

std::string dl_error_text()
{
    // Reading the message also clears it, so a second call for the same failure would get null; it
    // is fetched once and copied.
    const char* text = ::dlerror();
    return text != nullptr ? std::string(text) : std::string("no reason given");
}

void* EntryPoints::symbol(const char* name) const
{
    return ::dlsym(library, name);
}

std::string EntryPoints::path() const
{
    if (link_map* map = nullptr;
        ::dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr) {
        return map->l_name;
    }
    return file;
}

std::optional<std::string> library_file_of(const void* address)
{
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return std::nullopt;
    }
    return std::string(info.dli_fname);
}

Result<EntryPoints> open_library(std::string_view what, const std::string& file)
{
    // RTLD_LOCAL keeps the library's symbols out of the global namespace; everything goes through a table.
    void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return fail("could not load " + std::string(what) + " " + file, dl_error_text());
    }
    return EntryPoints{.library = library, .file = file, .lacking = std::nullopt};
}

void close_library(const EntryPoints& entries)
{
    ::dlclose(entries.library);
}

}  // namespace vindrel
