/*
 * Parses, prints and tests daily windows of local time, kept as minutes after midnight.
 * `window_holds` alone decides what a window covers, and `next_window_start` builds on it.
 */
#include "config/hours.hpp"

#include <algorithm>

namespace vindrel {
namespace {

// Two decimal digits at `at`, or nothing.
std::optional<std::uint16_t> two_digits(std::string_view text, std::size_t at)
{
    // There is no bounds check: the offsets stay inside the text because `parse_compute_window`
    // has fixed its length at 11 before anything is read.
    const auto digit = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; };
    if (!digit(at) || !digit(at + 1)) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>((text[at] - '0') * 10 + (text[at + 1] - '0'));
}

// "HH:MM" at `at` in minutes after midnight, up to `latest`.
std::optional<std::uint16_t> clock_at(std::string_view text, std::size_t at, std::uint16_t latest)
{
    const auto hours = two_digits(text, at);
    const auto minutes = two_digits(text, at + 3);
    if (!hours || !minutes || text[at + 2] != ':' || *minutes > 59) {
        return std::nullopt;
    }
    const auto minute = static_cast<std::uint16_t>(*hours * 60 + *minutes);
    // The cap on the total also limits the hour, which has no check of its own. "24:00" is 1440:
    // too late for a start (at most 1439), allowed as an end, where "24:01" is not.
    return minute <= latest ? std::optional(minute) : std::nullopt;
}

}  // namespace

std::optional<ComputeWindow> parse_compute_window(std::string_view text)
{
    constexpr std::string_view form = "HH:MM-HH:MM";
    if (text.size() != form.size() || text[5] != '-') {
        return std::nullopt;
    }
    const auto start = clock_at(text, 0, minutes_per_day - 1);
    const auto end = clock_at(text, 6, minutes_per_day);
    if (!start || !end) {
        return std::nullopt;
    }
    return ComputeWindow{.start = *start, .end = *end};
}

std::string clock_text(std::uint16_t minute_of_day)
{
    const auto two = [](unsigned value) {
        return std::string{static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
    };
    return two(minute_of_day / 60U) + ":" + two(minute_of_day % 60U);
}

std::string compute_window_text(const ComputeWindow& window)
{
    return clock_text(window.start) + "-" + clock_text(window.end);
}

bool window_holds(const ComputeWindow& window, std::uint16_t minute_of_day)
{
    if (window.start == window.end) {
        return true;
    }
    if (window.start < window.end) {
        return minute_of_day >= window.start && minute_of_day < window.end;
    }
    // Past midnight either side will do: 22:00-07:00 is 1320 to 420, which holds 1380 and 60 but
    // not 420.
    return minute_of_day >= window.start || minute_of_day < window.end;
}

std::optional<std::uint16_t> next_window_start(const std::vector<ComputeWindow>& windows, std::uint16_t minute_of_day)
{
    if (windows.empty()
        || std::ranges::any_of(windows, [&](const ComputeWindow& w) { return window_holds(w, minute_of_day); })) {
        return std::nullopt;
    }
    // Minutes from now until each start, a start at or before now counting from tomorrow.
    const auto wait
        = [&](const ComputeWindow& w) { return (w.start + minutes_per_day - minute_of_day - 1) % minutes_per_day; };
    // The `- 1` in `wait` ranks a start equal to the current minute last, not first. At minute 600
    // a start at 601 scores 0, one at 599 scores 1438 and one at 600 scores 1439.
    return std::ranges::min(windows, {}, wait).start;
}

}  // namespace vindrel
