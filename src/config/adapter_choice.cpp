/*
 * Brings adapter selectors into one spelling, so that two ways of writing the same one compare
 * equal as plain strings. The `pci:` prefix sends a text to the bus address parser, anything else
 * goes to the index parser. Lists and the command-line option build on that step, and one
 * malformed entry refuses the whole list.
 */
#include "config/adapter_choice.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cctype>
#include <unordered_set>

namespace vindrel {
namespace {

// The cast is needed where `char` is signed: a byte above 0x7f would be negative, and passing that
// to a `<cctype>` function is undefined.
bool all_of_class(std::string_view text, int (*is_class)(int))
{
    return std::ranges::all_of(text, [is_class](char c) { return is_class(static_cast<unsigned char>(c)) != 0; });
}

// Parsing the number and printing it again drops leading zeros: "007" becomes "7". An empty text,
// "0", "1x" and "4294967296", which overflows 32 bits, give nothing.
std::optional<std::string> canonical_index(std::string_view text)
{
    std::uint32_t index = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
    if (text.empty() || !all_of_class(text, isdigit) || error != std::errc() || end != text.data() + text.size()
        || index == 0) {
        return std::nullopt;
    }
    return std::to_string(index);
}

// A PCI bus address as the kernel writes it: domain, bus, device (at most 1f) and function (at most 7).
std::optional<std::string> canonical_pci(std::string_view address)
{
    struct Field {
        std::size_t width;
        unsigned max;
        char after;
    };
    // One row per field, with '\0' after the last. The loop consumes the address from the front:
    // "0000:0A:1f.3" becomes "pci:0000:0a:1f.3", while "0000:03:20.0" fails because 0x20 is above
    // 0x1f.
    static constexpr std::array<Field, 4> fields{{{4, 0xffff, ':'}, {2, 0xff, ':'}, {2, 0x1f, '.'}, {1, 0x7, '\0'}}};
    std::string out = "pci:";
    for (const Field& field : fields) {
        const std::string_view digits = address.substr(0, field.width);
        unsigned value = 0;
        if (digits.size() != field.width || !all_of_class(digits, isxdigit)
            || std::from_chars(digits.data(), digits.data() + digits.size(), value, 16).ec != std::errc()
            || value > field.max) {
            return std::nullopt;
        }
        address.remove_prefix(field.width);
        for (const char c : digits) {
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (field.after == '\0') {
            break;
        }
        if (!address.starts_with(field.after)) {
            return std::nullopt;
        }
        out += field.after;
        address.remove_prefix(1);
    }
    return address.empty() ? std::optional(out) : std::nullopt;
}

}  // namespace

std::optional<std::string> canonical_selector(std::string_view text)
{
    constexpr std::string_view pci_prefix = "pci:";
    if (text.starts_with(pci_prefix)) {
        return canonical_pci(text.substr(pci_prefix.size()));
    }
    return canonical_index(text);
}

std::optional<std::vector<std::string>> canonical_selectors(const std::vector<std::string>& texts)
{
    // A list may be as long as the file allows: the ones seen are looked up by hash, not searched for.
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const std::string& text : texts) {
        auto selector = canonical_selector(text);
        if (!selector) {
            return std::nullopt;
        }
        // Duplicates are judged by canonical form, so "1" and "01" count as one.
        if (seen.insert(*selector).second) {
            out.push_back(std::move(*selector));
        }
    }
    return out;
}

std::optional<AdapterChoice> parse_adapter_option(std::string_view text)
{
    if (text == "all") {
        return AdapterChoice{.set = AdapterSet::All, .selectors = {}};
    }
    if (text == "best") {
        return AdapterChoice{.set = AdapterSet::Best, .selectors = {}};
    }
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        // Without a further comma the length is at least what remains, and `substr` clamps it.
        // Empty parts are kept, so "", "1," and "1,,2" are refused as malformed by
        // `canonical_selectors`.
        parts.emplace_back(text.substr(start, comma - start));
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    auto selectors = canonical_selectors(parts);
    if (!selectors) {
        return std::nullopt;
    }
    return AdapterChoice{.set = AdapterSet::Listed, .selectors = std::move(*selectors)};
}

}  // namespace vindrel
