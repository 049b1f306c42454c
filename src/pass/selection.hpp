#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/adapter_choice.hpp"
#include "core/error.hpp"
#include "gpu/webgpu/adapter_list.hpp"

namespace vindrel {

/// The adapters a choice selects from a listing, in the listing's order, and what of the choice matched nothing.
struct AdapterSelection {
    std::vector<ListedAdapter> adapters;
    std::vector<std::string> unknown;    ///< selectors of the choice that name no listed adapter
    std::vector<std::string> unmatched;  ///< exclusions that name no listed adapter
    std::size_t excluded = 0;            ///< adapters the choice took that an exclusion removed

    bool operator==(const AdapterSelection&) const = default;
};

/// Whether `selector` names `adapter`: its selector as shown, or its index.
[[nodiscard]] bool names_adapter(const ListedAdapter& adapter, std::string_view selector);

/// Applies `gpu` to `listing`: "all" takes every hardware adapter (a card two drivers list, once), or the `best`
/// one when there is none; "best" takes the `best` one; a list takes the adapters its selectors name (an index or
/// the selector shown); then the exclusions remove what they name.
[[nodiscard]] AdapterSelection select_adapters(const std::vector<ListedAdapter>& listing, const GpuConfig& gpu);

/// Marks `selected` the adapters of `listing` that `selection` holds, and only those.
void mark_selected(std::vector<ListedAdapter>& listing, const AdapterSelection& selection);

/// The adapters a command uses: the configuration's `[gpu]` table, or `--adapter`'s choice in place of both its keys.
[[nodiscard]] GpuConfig gpu_choice(const GpuConfig& configured, const std::optional<AdapterChoice>& option);

/// Fails when a selector `gpu` lists matches no adapter of `listing`, naming the adapters that exist.
[[nodiscard]] Status check_selectors(const Result<std::vector<ListedAdapter>>& listing, const GpuConfig& gpu);

/// The warning for an exclusion that names no listed adapter.
[[nodiscard]] std::string unmatched_exclusion_warning(std::string_view selector);

/// The warnings for selectors of the configuration that match no adapter, one line each (empty when all match).
[[nodiscard]] std::string selection_warnings(const AdapterSelection& selection);

/// What a selector that matches no adapter does to a command: one of `gpu.adapters` keeps `bench` and `run` from
/// starting, an exclusion is ignored.
enum class SelectorEffect : std::uint8_t { Refused, Ignored };

/// One selector of the configuration that matches no adapter, as `doctor` reports it.
struct SelectorFinding {
    SelectorEffect effect = SelectorEffect::Ignored;
    std::string key;     ///< "gpu.adapters" or "gpu.exclude"
    std::string detail;  ///< the selector and what that means
};

/// A finding for each selector of `selection` that matches no adapter: those `gpu.adapters` names, then the
/// exclusions; none when all match.
[[nodiscard]] std::vector<SelectorFinding> selector_findings(const AdapterSelection& selection);

}  // namespace vindrel
