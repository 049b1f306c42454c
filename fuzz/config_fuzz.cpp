// Feeds arbitrary bytes to the configuration parser. Whatever parses must survive a trip through the
// TOML writer: the document `init` would write parses again, and every key written as the file writes it,
// the optional ones included, parses to an equal record.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "config/keys.hpp"

namespace {

// Thresholds match bit for bit, so a lost sign of zero shows; any NaN matches any NaN, since nan is all
// the writer can say about one.
bool same_threshold(float a, float b)
{
    return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

bool same_record(vindrel::AppConfig a, vindrel::AppConfig b)
{
    const bool thresholds = same_threshold(a.compute.max_cpu_pct, b.compute.max_cpu_pct);
    a.compute.max_cpu_pct = b.compute.max_cpu_pct = 0.0F;
    return thresholds && a == b;
}

// The whole record, one dotted key per line: unlike the document `init` writes, it holds the optional keys too.
std::string every_key(const vindrel::AppConfig& config)
{
    std::string out;
    for (const vindrel::ConfigKey& key : vindrel::config_keys()) {
        out.append(key.section).append(".").append(key.name).append(" = ");
        out += vindrel::key_value_text(key, config) + "\n";
    }
    return out;
}

[[noreturn]] void give_up(const char* what, const std::string& document)
{
    std::fprintf(stderr, "config_fuzz: %s\n--- written document ---\n%s\n", what, document.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto config = vindrel::parse_config(text);
    if (!config) {
        return 0;
    }
    const std::string written = vindrel::to_toml(*config);
    if (const auto again = vindrel::parse_config(written); !again) {
        give_up(("the written document does not parse: " + vindrel::render_chain(again.error())).c_str(), written);
    }
    const std::string document = every_key(*config);
    const auto again = vindrel::parse_config(document);
    if (!again) {
        give_up(
            ("the document of every key does not parse: " + vindrel::render_chain(again.error())).c_str(), document);
    }
    if (!same_record(*config, *again)) {
        give_up("the document of every key parses to a different record", document);
    }
    return 0;
}
