/*
 * Reads the text from left to right, one number and unit at a time, adding each group to a total
 * in seconds until nothing remains. Units may repeat and come in any order, so "30m1h" equals
 * "1h30m". Every refusal quotes the whole text, not just the part left to read.
 */
#include "core/duration.hpp"

#include <charconv>
#include <cstdint>
#include <string>

namespace vindrel {

Result<std::chrono::seconds> parse_duration(std::string_view text, std::chrono::days longest_total)
{
    const auto refuse = [&] {
        return fail("invalid duration \"" + std::string(text)
            + "\": expected groups of a positive whole number and s, m, h or d, such as 90s, 1h30m or 2d, at most "
            + std::to_string(longest_total.count()) + " days");
    };
    std::chrono::seconds total{0};
    std::string_view rest = text;
    if (rest.empty()) {
        return refuse();
    }
    while (!rest.empty()) {
        std::uint64_t count = 0;
        // For an unsigned count this accepts no sign or leading blank, so "-5s" stops at its first
        // character and is refused.
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), count);
        // A count too large for 64 bits is far beyond the longest pause anyway.
        if (end == rest.data() || error != std::errc() || count == 0 || end == rest.data() + rest.size()) {
            return refuse();
        }
        std::uint64_t unit = 0;
        switch (*end) {
        case 's':
            unit = 1;
            break;
        case 'm':
            unit = 60;
            break;
        case 'h':
            unit = 3600;
            break;
        case 'd':
            unit = 86400;
            break;
        default:
            return refuse();
        }
        const auto longest = static_cast<std::uint64_t>(std::chrono::seconds(longest_total).count());
        // Dividing first keeps the product from overflowing. With a limit of one day (86400),
        // "25h" fails as 25 > 24, and "23h61m" fails on the sum, 82800 + 3660.
        if (count > longest / unit || static_cast<std::uint64_t>(total.count()) + count * unit > longest) {
            return refuse();
        }
        total += std::chrono::seconds(static_cast<std::int64_t>(count * unit));
        rest.remove_prefix(static_cast<std::size_t>(end - rest.data()) + 1);
    }
    return total;
}

}  // namespace vindrel
