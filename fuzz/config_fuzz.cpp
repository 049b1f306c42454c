// Feeds arbitrary bytes to the configuration parser. Whatever parses must survive a trip through the
// TOML writer: the written document parses again, to an equal record.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/config.hpp"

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
    const std::string document = vindrel::to_toml(*config);
    const auto again = vindrel::parse_config(document);
    if (!again) {
        give_up(("the written document does not parse: " + vindrel::render_chain(again.error())).c_str(), document);
    }
    if (!same_record(*config, *again)) {
        give_up("the written document parses to a different record", document);
    }
    return 0;
}
