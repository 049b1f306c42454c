/*
 * Reads, writes and describes the configuration from one table of keys. Each row joins a key's
 * names and meaning to a codec for its value type and, through member pointers, to its field in
 * `AppConfig`. `map_document` walks the rows to fill a record from a parsed document, `to_toml`
 * walks them to write one, and `config_keys` hands out their descriptive part. The order of the
 * rows matters: it sets the order of the output and decides which of several errors is reported.
 */
#include "config/keys.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "config/document.hpp"
#include "core/text.hpp"

namespace vindrel {
namespace {

// How a value of type T is read from a TOML node and written as TOML text.
template <typename T>
struct Codec {
    std::string_view type;  // what the value must be, as an error names it
    // Returns nothing for a value of the wrong type and for one out of range alike; `map_document`
    // words the error.
    std::optional<T> (*read)(const toml::node&);
    std::string (*write)(const T&);
    std::string (*refusal)(const toml::node&)
        = nullptr;  // what is wrong with a refused value, naming it; none: the type
};

std::string toml_string(const std::string& text)
{
    std::string out;
    // TOML forbids a raw delete character (U+007F) in a string, hence the request to escape it.
    append_quoted(out, text, DeleteChar::Escaped);
    return out;
}

// A TOML float always shows a fraction: "50.0", "1.5e-7" becomes "1.5e-7", "2e+20" becomes "2.0e+20".
std::string toml_float(double value)
{
    // These have TOML spellings of their own and no digits to format. Infinity can come from a
    // file, when a percentage lies beyond the range of a 32-bit float.
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    std::string text = shortest(value);
    if (text.find('.') == std::string::npos) {
        text.insert(text.find('e'), ".0");
    }
    return text;
}

// `value_exact` accepts a node only if it already has that TOML type and converts nothing, so
// `display_name = 5` is refused instead of becoming "5".
constexpr Codec<std::string> text{
    "a string",
    [](const toml::node& node) { return node.value_exact<std::string>(); },
    toml_string,
};

constexpr Codec<bool> flag{
    "a boolean",
    [](const toml::node& node) { return node.value_exact<bool>(); },
    [](const bool& value) { return std::string(value ? "true" : "false"); },
};

constexpr Codec<std::uint64_t> count{
    "an integer from 0 up",
    [](const toml::node& node) -> std::optional<std::uint64_t> {
        // TOML integers are signed, so the sign is tested before the cast; cast first, -1 would
        // become 2^64 - 1 and pass as a huge count.
        const auto value = node.value_exact<std::int64_t>();
        return value && *value >= 0 ? std::optional(static_cast<std::uint64_t>(*value)) : std::nullopt;
    },
    [](const std::uint64_t& value) { return std::to_string(value); },
};

// A float or an integer, converted to the nearest 32-bit float (beyond its range: infinite).
constexpr Codec<float> percent{
    "a float or an integer",
    [](const toml::node& node) -> std::optional<float> {
        if (const auto value = node.value_exact<double>()) {
            return static_cast<float>(*value);
        }
        // Needed because `value_exact<double>` refuses an integer: this is what lets `50` stand
        // for `50.0`.
        if (const auto value = node.value_exact<std::int64_t>()) {
            return static_cast<float>(*value);
        }
        return std::nullopt;
    },
    [](const float& value) { return toml_float(static_cast<double>(value)); },
};

// The bound in the text is written out by hand and must change together with `highest_max_temp_c`,
// which does the testing. The test runs on the 64-bit value: narrowed first, 4294967296 would
// become 0 and lift the limit.
constexpr Codec<std::uint32_t> temperature_limit{
    "an integer from 0 to 150",
    [](const toml::node& node) -> std::optional<std::uint32_t> {
        const auto value = node.value_exact<std::int64_t>();
        return value && *value >= 0 && *value <= highest_max_temp_c ? std::optional(static_cast<std::uint32_t>(*value))
                                                                    : std::nullopt;
    },
    [](const std::uint32_t& value) { return std::to_string(value); },
};

// The bounds in the text repeat `shortest_round_timeout_sec` and `longest_round_timeout_sec` and
// must change with them. Here 0 is refused, while for the temperature it means no limit.
constexpr Codec<std::uint32_t> round_timeout{
    "an integer from 5 to 3600",
    [](const toml::node& node) -> std::optional<std::uint32_t> {
        const auto value = node.value_exact<std::int64_t>();
        return value && *value >= shortest_round_timeout_sec && *value <= longest_round_timeout_sec
            ? std::optional(static_cast<std::uint32_t>(*value))
            : std::nullopt;
    },
    [](const std::uint32_t& value) { return std::to_string(value); },
};

// A list of strings, each written as a TOML string.
std::string toml_strings(const std::vector<std::string>& texts)
{
    std::vector<std::string> quoted;
    for (const std::string& text : texts) {
        quoted.push_back(toml_string(text));
    }
    std::string list(1, '[');
    list.append(join(quoted, ", ")).push_back(']');
    return list;
}

// The strings of a TOML array, or nothing when it is no array or holds anything else.
std::optional<std::vector<std::string>> read_strings(const toml::node& node)
{
    const toml::array* list = node.as_array();
    if (list == nullptr) {
        return std::nullopt;
    }
    // An empty array gives an empty list, which is not the same as nothing; a caller that needs at
    // least one entry has to check for it.
    std::vector<std::string> texts;
    for (const toml::node& element : *list) {
        const auto text = element.value_exact<std::string>();
        if (!text) {
            return std::nullopt;
        }
        texts.push_back(*text);
    }
    return texts;
}

constexpr std::string_view windows_type = "a list of local-time windows \"HH:MM-HH:MM\" such as [\"22:00-07:00\"]";

// Order, duplicates and overlaps are kept as written; one malformed window refuses the whole list.
std::optional<std::vector<ComputeWindow>> read_windows(const toml::node& node)
{
    const auto texts = read_strings(node);
    if (!texts) {
        return std::nullopt;
    }
    std::vector<ComputeWindow> windows;
    for (const std::string& text : *texts) {
        const auto window = parse_compute_window(text);
        if (!window) {
            return std::nullopt;
        }
        windows.push_back(*window);
    }
    return windows;
}

constexpr Codec<std::vector<ComputeWindow>> windows{
    windows_type,
    read_windows,
    [](const std::vector<ComputeWindow>& list) {
        std::vector<std::string> texts;
        for (const ComputeWindow& window : list) {
            texts.push_back(compute_window_text(window));
        }
        return toml_strings(texts);
    },
    // The first malformed window is named, so that a long list shows at once which one to mend.
    [](const toml::node& node) {
        // Reads the list again, since `read_windows` tells only that it failed. For
        // ["22:00-07:00", "25:00-26:00"] the second is named, as 25:00 is past the latest start. A
        // value that is no list of strings gets the general message at the end.
        if (const auto texts = read_strings(node)) {
            for (const std::string& text : *texts) {
                if (!parse_compute_window(text)) {
                    return toml_string(text) + " is not a window \"HH:MM-HH:MM\" of local time";
                }
            }
        }
        return "expected " + std::string(windows_type);
    },
};

std::optional<std::vector<std::string>> read_selectors(const toml::node& node)
{
    const auto texts = read_strings(node);
    // The record holds canonical selectors, not the file's own spelling: ["01", "1"] is read as
    // ["1"] and would be written back that way.
    return texts ? canonical_selectors(*texts) : std::nullopt;
}

constexpr Codec<std::vector<std::string>> selectors{
    "a list of adapter selectors such as \"1\" or \"pci:0000:03:00.0\"",
    read_selectors,
    toml_strings,
};

constexpr Codec<AdapterChoice> adapter_choice{
    "\"all\", \"best\" or a non-empty list of adapter selectors such as \"1\" or \"pci:0000:03:00.0\"",
    [](const toml::node& node) -> std::optional<AdapterChoice> {
        if (const auto word = node.value_exact<std::string>()) {
            const auto choice = parse_adapter_option(*word);
            // `parse_adapter_option` also takes "1,2" and returns `Listed` for it. In the file a
            // list has to be an array, so such a string is refused.
            return choice && choice->set != AdapterSet::Listed ? choice : std::nullopt;
        }
        auto listed = read_selectors(node);
        // An empty array names no adapter to run on, so it is refused here; `exclude`, which uses
        // the `selectors` codec, accepts one.
        if (!listed || listed->empty()) {
            return std::nullopt;
        }
        return AdapterChoice{.set = AdapterSet::Listed, .selectors = std::move(*listed)};
    },
    [](const AdapterChoice& choice) {
        switch (choice.set) {
        case AdapterSet::All:
            return toml_string("all");
        case AdapterSet::Best:
            return toml_string("best");
        case AdapterSet::Listed:
            break;
        }
        return toml_strings(choice.selectors);
    },
};

// A key with what reads it into its field of the record and writes it from there.
struct Key {
    // The only part that leaves this table through `config_keys`.
    ConfigKey shown;
    bool (*read)(const toml::node&, AppConfig&);  // false: the value is not of the key's type
    std::string (*write)(const AppConfig&);
    // Null when the codec has no wording of its own; the error then falls back to the expected
    // type.
    std::string (*refusal)(const toml::node&);
};

// Builds one row. Section, field and codec are template arguments, so the lambdas capture nothing
// and convert to the plain function pointers `Key` stores. For `max_cpu_pct`,
// `(config.*Section).*Field` is `config.compute.max_cpu_pct`. A codec whose value type does not
// match the field's may fail to compile or convert silently, so pair them with care.
template <auto Section, auto Field, const auto& codec>
Key key(std::string_view section, std::string_view name, Presence presence, std::string_view meaning)
{
    return {
        .shown = {section, name, presence, codec.type, meaning},
        .read =
            [](const toml::node& node, AppConfig& config) {
                auto value = codec.read(node);
                // The field is written only on success, so a refused value leaves the record as it
                // was.
                if (value) {
                    (config.*Section).*Field = std::move(*value);
                }
                return value.has_value();
            },
        .write = [](const AppConfig& config) { return codec.write((config.*Section).*Field); },
        .refusal = codec.refusal,
    };
}

constexpr auto required = Presence::Required;
constexpr auto optional = Presence::Optional;

// The file's keys in file order. A key added from now on is Presence::Optional: absent, it keeps the record's
// default, and `init` does not write it.
const std::array keys{
    key<&AppConfig::user, &UserConfig::display_name, text>(
        "user", "display_name", required, "your public name, sent with every result"),
    key<&AppConfig::compute, &ComputeConfig::workload, text>("compute", "workload", required,
        "grid size: `light` 4096, `medium` 16384, `heavy` 65536, `insane` 200000 configurations (the CPU fallback "
        "tests at most 8192)"),
    key<&AppConfig::compute, &ComputeConfig::strategy, text>(
        "compute", "strategy", required, "the back-test strategy; only `sma` exists"),
    key<&AppConfig::compute, &ComputeConfig::interval_sec, count>(
        "compute", "interval_sec", required, "seconds `run` waits between passes (at least 5)"),
    key<&AppConfig::compute, &ComputeConfig::max_cpu_pct, percent>(
        "compute", "max_cpu_pct", required, "`run` skips a pass while the host's CPU usage is above this percentage"),
    key<&AppConfig::compute, &ComputeConfig::hours, windows>("compute", "hours", optional,
        "local-time windows `\"HH:MM-HH:MM\"` in which `run` computes, such as `[\"22:00-07:00\"]` (past midnight) or "
        "`[\"00:00-00:00\"]` (all day); empty: always"),
    key<&AppConfig::compute, &ComputeConfig::on_battery, flag>(
        "compute", "on_battery", optional, "`true` lets `run` compute while the host runs on battery"),
    key<&AppConfig::api, &ApiConfig::endpoint, text>("api", "endpoint", required, "where results are posted"),
    key<&AppConfig::api, &ApiConfig::auth_token, text>("api", "auth_token", required,
        "bearer token for the endpoint; sent only over https (or plain http to this machine)"),
    key<&AppConfig::api, &ApiConfig::submit, flag>(
        "api", "submit", required, "`false` keeps every result local, like `bench --no-submit`"),
    key<&AppConfig::gpu, &GpuConfig::adapters, adapter_choice>("gpu", "adapters", optional,
        "the GPUs a pass runs on, one round each: `\"all\"` hardware adapters, the one `\"best\"`, or a list of "
        "selectors from `vindrel adapters`"),
    key<&AppConfig::gpu, &GpuConfig::exclude, selectors>(
        "gpu", "exclude", optional, "selectors of adapters never used"),
    key<&AppConfig::gpu, &GpuConfig::max_temp_c, temperature_limit>("gpu", "max_temp_c", optional,
        "an adapter hotter than this many °C (at most 150) skips its round; `0`: no limit"),
    key<&AppConfig::gpu, &GpuConfig::round_timeout_sec, round_timeout>("gpu", "round_timeout_sec", optional,
        "seconds a GPU round may take (5 to 3600) before its process is stopped and the round counts as that adapter's "
        "GPU failure"),
    key<&AppConfig::metrics, &MetricsConfig::listen, text>("metrics", "listen", optional,
        "`HOST:PORT` (e.g. `127.0.0.1:9464`, `[::1]:9464`) where `run` serves Prometheus metrics at `/metrics`; empty "
        "serves none"),
};

// Entry i describes row i of `keys`, which `key_of` relies on, so nothing may be filtered or
// sorted here. It must be defined after `keys`, because objects of one source file are initialised
// in the order of their definitions.
const std::vector<ConfigKey> shown_keys = [] {
    std::vector<ConfigKey> shown;
    for (const Key& k : keys) {
        shown.push_back(k.shown);
    }
    return shown;
}();

// Finds the row by the entry's position in `shown_keys`: the third entry has index 2, the row of
// `strategy`. `shown` must therefore refer to an element of `shown_keys` itself; the address of a
// copy would give a meaningless index.
const Key& key_of(const ConfigKey& shown)
{
    return keys[static_cast<std::size_t>(&shown - shown_keys.data())];
}

// The sections in file order, each once.
std::vector<std::string_view> sections()
{
    std::vector<std::string_view> names;
    for (const Key& k : keys) {
        // Looks at the last name alone, so the rows of a section must stand together in the table.
        // The six `compute` rows then give one name; a stray one further down would add it again.
        if (names.empty() || names.back() != k.shown.section) {
            names.push_back(k.shown.section);
        }
    }
    return names;
}

// Decides whether a file may leave a section out. In the table above `gpu` and `metrics` have only
// optional keys and may be absent; `user`, `compute` and `api` may not.
bool holds_required_key(std::string_view section)
{
    return std::ranges::any_of(
        keys, [section](const Key& k) { return k.shown.section == section && k.shown.presence == Presence::Required; });
}

}  // namespace

std::span<const ConfigKey> config_keys()
{
    return shown_keys;
}

// `key` has to be an element of the span from `config_keys`, not a copy of one, as `key_of` goes
// by its address. Optional keys are written here as well, unlike in `to_toml`.
std::string key_value_text(const ConfigKey& key, const AppConfig& config)
{
    return key_of(key).write(config);
}

Result<AppConfig> map_document(const toml::table& document)
{
    // Every section first, so that a missing one is named before any key of an earlier one.
    for (const std::string_view name : sections()) {
        const toml::node* found = document.get(name);
        if (found == nullptr && holds_required_key(name)) {
            return fail("missing section `" + std::string(name) + "`");
        }
        // With this check done, a null from `get_as` in the loop below can only mean that the
        // section is absent, not that it is something other than a table.
        if (found != nullptr && !found->is_table()) {
            return fail("invalid type for `" + std::string(name) + "`: expected a table");
        }
    }
    AppConfig config;
    for (const Key& k : keys) {
        const toml::table* section = document.get_as<toml::table>(k.shown.section);
        // In an absent section each key counts as absent. The loop above let such a section pass
        // only if it has no required key, so its rows are skipped and the defaults stay.
        const toml::node* found = section != nullptr ? section->get(k.shown.name) : nullptr;
        if (found == nullptr) {
            if (k.shown.presence == Presence::Required) {
                return fail("missing key `" + std::string(k.shown.name) + "` in section `"
                    + std::string(k.shown.section) + "`");
            }
            continue;
        }
        if (!k.read(*found, config)) {
            std::string named = "`";
            named.append(k.shown.section).append(".").append(k.shown.name).append("`");
            // `hours = ["7-9"]` takes this way and has the bad window quoted, while `max_temp_c =
            // 200` falls to the message below, which gives the allowed range as the expected type.
            if (k.refusal != nullptr) {
                return fail("invalid value for " + named + ": " + k.refusal(*found));
            }
            return fail("invalid type for " + named + ": expected " + std::string(k.shown.type));
        }
    }
    return config;
}

std::string to_toml(const AppConfig& config)
{
    std::string out;
    std::string_view section;
    for (const Key& k : keys) {
        // Optional keys are left out even when the record holds something other than their
        // default, so reading this text back resets them.
        if (k.shown.presence != Presence::Required) {
            continue;
        }
        // `section` starts empty, so the first row written opens a header; later headers get a
        // blank line before them. Rows of one section that did not stand together would repeat its
        // header, which TOML does not allow.
        if (k.shown.section != section) {
            out += out.empty() ? "[" : "\n[";
            out += std::string(k.shown.section) + "]\n";
            section = k.shown.section;
        }
        out += std::string(k.shown.name) + " = " + k.write(config) + "\n";
    }
    return out;
}

}  // namespace vindrel
