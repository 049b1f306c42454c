/*
 * Matches the configured adapter choice against a listing and words whatever matched nothing.
 * gpu_choice settles which configuration applies, then select_adapters returns both the adapters
 * taken and the selectors left over. check_selectors, selection_warnings and selector_findings
 * turn those leftovers into an error, warning lines or findings, and mark_selected writes a
 * selection back onto the listing. Nothing here prints; the text goes back to the caller.
 */
#include "pass/selection.hpp"

#include <algorithm>
#include <functional>

#include "core/text.hpp"

namespace vindrel {
namespace {

// What a selector that matches nothing is told, so that the user can pick one that does.
Error what_exists(const Result<std::vector<ListedAdapter>>& listing)
{
    // A failed listing gives the same message as an empty one, with the cause of the failure added
    // behind it.
    if (!listing) {
        return Error{{"no adapter is listed", render_one_line(listing.error())}};
    }
    if (listing->empty()) {
        return Error{{"no adapter is listed"}};
    }
    std::vector<std::string> shown;
    for (const ListedAdapter& adapter : *listing) {
        // An adapter whose selector is just its index is shown once, as 1 "Name"; otherwise both
        // forms a user may type are shown, joined by "or".
        shown.push_back(adapter.selector == std::to_string(adapter.index)
                ? adapter.selector + " \"" + adapter.target.details.name + "\""
                : std::to_string(adapter.index) + " or " + adapter.selector + " \"" + adapter.target.details.name
                    + "\"");
    }
    return Error{{"the adapters are " + join(shown, ", ") + " (see `vindrel adapters`)"}};
}

// The second driver of a card keeps only its index selector, so the card is taken once, by its first driver.
bool is_second_driver(const ListedAdapter& adapter)
{
    // An adapter without a pci value is never counted as a second driver, whatever its selector
    // looks like.
    return adapter.pci && !adapter.selector.starts_with("pci:");
}

}  // namespace

bool names_adapter(const ListedAdapter& adapter, std::string_view selector)
{
    return selector == adapter.selector || selector == std::to_string(adapter.index);
}

AdapterSelection select_adapters(const std::vector<ListedAdapter>& listing, const GpuConfig& gpu)
{
    AdapterSelection selection;
    // One flag per listing position: rules add to the flags, so an adapter named twice is taken
    // once, and the result follows the listing whatever order the selectors have. Selectors 2 and
    // 0 give adapters 0 and 2.
    std::vector<bool> taken(listing.size(), false);
    const auto take_where = [&](auto&& rule) {
        for (std::size_t i = 0; i < listing.size(); ++i) {
            taken[i] = taken[i] || rule(listing[i]);
        }
    };
    switch (gpu.adapters.set) {
    case AdapterSet::All:
        take_where([](const ListedAdapter& a) {
            return a.target.details.type != WGPUAdapterType_CPU && !is_second_driver(a);
        });
        // This check comes before the exclusions, so excluding all hardware adapters leaves the
        // selection empty instead of bringing in the best one.
        if (std::ranges::none_of(taken, std::identity{})) {
            take_where([](const ListedAdapter& a) { return a.best; });
        }
        break;
    case AdapterSet::Best:
        take_where([](const ListedAdapter& a) { return a.best; });
        break;
    case AdapterSet::Listed:
        for (const std::string& selector : gpu.adapters.selectors) {
            if (std::ranges::none_of(listing, [&](const ListedAdapter& a) { return names_adapter(a, selector); })) {
                selection.unknown.push_back(selector);
            }
            // The second-driver rule is not applied here, so such an adapter can still be taken by
            // naming its index. For an unknown selector this marks nothing.
            take_where([&](const ListedAdapter& a) { return names_adapter(a, selector); });
        }
        break;
    }
    for (const std::string& selector : gpu.exclude) {
        bool matched = false;
        for (std::size_t i = 0; i < listing.size(); ++i) {
            if (names_adapter(listing[i], selector)) {
                matched = true;
                // Counts only an adapter still taken: two exclusions naming the same one add 1 in
                // total, and an exclusion naming an adapter that was not chosen adds 0 yet still
                // counts as matched.
                selection.excluded += taken[i] ? 1 : 0;
                taken[i] = false;
            }
        }
        if (!matched) {
            selection.unmatched.push_back(selector);
        }
    }
    for (std::size_t i = 0; i < listing.size(); ++i) {
        if (taken[i]) {
            selection.adapters.push_back(listing[i]);
        }
    }
    return selection;
}

void mark_selected(std::vector<ListedAdapter>& listing, const AdapterSelection& selection)
{
    for (ListedAdapter& adapter : listing) {
        // Adapters are compared by index, so the selection must come from this same listing.
        // Assigning the result also clears a mark left from before.
        adapter.selected = std::ranges::any_of(
            selection.adapters, [&](const ListedAdapter& chosen) { return chosen.index == adapter.index; });
    }
}

GpuConfig gpu_choice(const GpuConfig& configured, const std::optional<AdapterChoice>& option)
{
    if (!option) {
        return configured;
    }
    GpuConfig chosen = configured;
    chosen.adapters = *option;
    // A configured exclusion could otherwise remove the very adapter the option asks for. The
    // other settings, such as max_temp_c, stay as configured.
    chosen.exclude.clear();
    return chosen;
}

// Every wording of a selector that matches nothing is here, so that `bench`, `run`, `adapters` and `doctor` say the
// same about it.

Status check_selectors(const Result<std::vector<ListedAdapter>>& listing, const GpuConfig& gpu)
{
    const std::vector<ListedAdapter> none;
    // A failed listing is treated as an empty one, so each selector in a list becomes unknown and
    // the check fails, while "all" and "best" name no selector and pass.
    const AdapterSelection selection = select_adapters(listing ? *listing : none, gpu);
    if (selection.unknown.empty()) {
        return {};
    }
    const std::string which = selection.unknown.size() == 1 ? "the selector " : "the selectors ";
    return fail("no adapter matches " + which + join(selection.unknown, ", "), what_exists(listing));
}

std::string unmatched_exclusion_warning(std::string_view selector)
{
    return "warning: gpu.exclude names " + std::string(selector) + ", which matches no adapter; it is ignored\n";
}

std::string selection_warnings(const AdapterSelection& selection)
{
    std::string out;
    for (const std::string& selector : selection.unknown) {
        out += "warning: gpu.adapters names " + selector + ", which matches no adapter\n";
    }
    for (const std::string& selector : selection.unmatched) {
        out += unmatched_exclusion_warning(selector);
    }
    return out;
}

std::vector<SelectorFinding> selector_findings(const AdapterSelection& selection)
{
    std::vector<SelectorFinding> findings;
    for (const std::string& selector : selection.unknown) {
        findings.push_back({SelectorEffect::Refused, "gpu.adapters",
            selector + " matches no adapter, so bench and run refuse to start; see vindrel adapters"});
    }
    for (const std::string& selector : selection.unmatched) {
        findings.push_back({SelectorEffect::Ignored, "gpu.exclude", selector + " matches no adapter and is ignored"});
    }
    return findings;
}

}  // namespace vindrel
