/*
 * Prints the GPU adapters as an aligned table or as JSON, with the ones the configuration selects
 * marked. The overload taking the libraries makes the listing itself and forwards it to the one
 * taking a finished listing, so selection, warnings and output happen in one place. Marks are set
 * on the listing before either formatter reads it.
 */
#include "commands/adapters.hpp"

#include <algorithm>
#include <array>

#include "core/json_text.hpp"
#include "core/output.hpp"
#include "gpu/webgpu/device.hpp"
#include "pass/selection.hpp"

namespace vindrel {
namespace {

// The heading and `row_of` must both fill this many cells in the same order: a missing cell would
// silently become an empty string, an extra one would not compile.
constexpr std::size_t column_count = 6;
using Row = std::array<std::string, column_count>;

Row row_of(const ListedAdapter& adapter)
{
    return {std::to_string(adapter.index), adapter.selector, adapter.target.details.name,
        std::string(adapter_type_name(adapter.target.details.type)), adapter.target.details.driver,
        adapter.selected ? "yes" : "no"};
}

}  // namespace

std::string adapters_table(const std::vector<ListedAdapter>& adapters)
{
    std::vector<Row> rows{{"INDEX", "SELECTOR", "NAME", "TYPE", "DRIVER", "SELECTED"}};
    for (const ListedAdapter& adapter : adapters) {
        rows.push_back(row_of(adapter));
    }
    // Widths count bytes and include the heading row, so a column is at least as wide as its
    // title.
    std::array<std::size_t, column_count> widths{};
    for (const Row& row : rows) {
        for (std::size_t c = 0; c < column_count; ++c) {
            widths[c] = std::max(widths[c], row[c].size());
        }
    }
    std::string out;
    for (const Row& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < column_count; ++c) {
            line += row[c];
            // Pads to the column width plus a gap of two; under the five-letter INDEX, a "0" gets
            // 5 - 1 + 2 = 6 spaces. The last column is left unpadded, so lines carry no trailing
            // blanks.
            if (c + 1 < column_count) {
                line += std::string(widths[c] - row[c].size() + 2, ' ');
            }
        }
        out += line + "\n";
    }
    return out;
}

std::string adapters_json(const std::vector<ListedAdapter>& adapters)
{
    // Made an array explicitly, so that no adapters still gives a list.
    Json list = Json::array();
    for (const ListedAdapter& adapter : adapters) {
        const AdapterDetails& d = adapter.target.details;
        list.push_back(Json{
            {"index", adapter.index},
            {"selector", adapter.selector},
            {"pci", adapter.pci ? Json(pci_text(*adapter.pci)) : Json(nullptr)},
            {"name", d.name},
            {"device_type", std::string(adapter_type_name(d.type))},
            {"backend", std::string(backend_name(d.backend))},
            {"driver", d.driver},
            {"driver_info", d.driver_info},
            {"vendor", vendor_name(d.vendor_id)},
            {"selected", adapter.selected},
        });
    }
    return write_indented(list) + "\n";
}

Status run_adapters(
    const Result<WebGpuApi>& webgpu, const Result<VulkanApi>& vulkan, const GpuConfig& gpu, ListingFormat format)
{
    // Only a missing WebGPU library ends the command; a failed `vulkan` result is passed on to the
    // survey as it is.
    if (!webgpu) {
        return std::unexpected(webgpu.error());
    }
    return run_adapters(survey_listing(*webgpu, vulkan), gpu, format);
}

Status run_adapters(Result<std::vector<ListedAdapter>> adapters, const GpuConfig& gpu, ListingFormat format)
{
    if (!adapters) {
        return error_of(adapters);
    }
    const AdapterSelection selection = select_adapters(*adapters, gpu);
    mark_selected(*adapters, selection);
    print_diagnostic(Severity::Warning, selection_warnings(selection));
    if (format == ListingFormat::Json) {
        print_out(adapters_json(*adapters));
    } else if (!adapters->empty()) {
        print_out(adapters_table(*adapters));
    }
    // A bare heading, or an empty list, would leave the user to guess why; doctor's checks tell.
    if (adapters->empty()) {
        print_err("no GPU adapter found; `vindrel doctor` tells why\n");
    }
    // Finding no adapter still counts as success; only a listing that could not be made fails.
    return {};
}

}  // namespace vindrel
