#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vindrel {

/// The dynamic loader's text for its latest failure, or "no reason given" when it keeps none.
[[nodiscard]] std::string dl_error_text();

/// A library opened at run time, as a table of its entry points is filled from it: the first required entry point
/// it lacks is kept for the error.
struct EntryPoints {
    void* library = nullptr;             ///< the handle the dynamic loader gave
    std::string file;                    ///< the name it was opened by
    std::optional<std::string> lacking;  ///< the first required entry point it lacks

    /// The entry point `name`, or null when the library lacks it.
    [[nodiscard]] void* symbol(const char* name) const;

    /// Where the dynamic loader found the library, or `file` when it cannot say.
    [[nodiscard]] std::string path() const;

    /// Stores the entry point `name` in `slot` as the table's own function type; one the library lacks is kept in
    /// `lacking` when it is the first.
    template <typename Pointer>
    void require(const char* name, Pointer& slot)
    {
        slot = reinterpret_cast<Pointer>(symbol(name));
        if (slot == nullptr && !lacking) {
            lacking = name;
        }
    }

    /// Stores the entry point `name` in `slot` as the table's own function type, null when the library lacks it.
    template <typename Pointer>
    void offer(const char* name, Pointer& slot)
    {
        slot = reinterpret_cast<Pointer>(symbol(name));
    }
};

/// The file the code at `address` was loaded from, or nothing when the dynamic loader cannot say.
[[nodiscard]] std::optional<std::string> library_file_of(const void* address);

/// Opens `file` as the dynamic loader finds it, its symbols kept to itself; fails with "could not load WHAT FILE"
/// (`what` names the kind of library, as "the Vulkan loader") over the loader's reason.
[[nodiscard]] Result<EntryPoints> open_library(std::string_view what, const std::string& file);

/// Closes a library that `open_library` opened.
void close_library(const EntryPoints& entries);

/// Opens `file` (as `open_library` does, named `what`) and fills a `Table` through `fill(entries, table)`; the library
/// stays loaded for the process. Fails as `open_library` does, or with "WHAT FILE lacks NAME" for the first required
/// entry point the library lacks, which is closed again then.
template <typename Table, typename Fill>
[[nodiscard]] Result<Table> load_library(std::string_view what, const std::string& file, Fill fill)
{
    auto entries = open_library(what, file);
    if (!entries) {
        return error_of(entries);
    }
    Table table{};
    fill(*entries, table);
    if (entries->lacking) {
        close_library(*entries);
        return fail(std::string(what) + " " + file + " lacks " + *entries->lacking);
    }
    return table;
}

}  // namespace vindrel
