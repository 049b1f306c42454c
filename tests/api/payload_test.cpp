/*
 * Checks the JSON text that payload_document builds from a configuration, a benchmark result and a
 * host snapshot. One test compares the full text for the fixed samples; the others change an
 * input, build the document again and look at the part it affects, as raw text where spelling
 * matters and as parsed JSON where structure does. The table cases start from fresh samples, so a
 * change made for one case cannot leak into the next.
 */
#include "api/payload.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/sample_round.hpp"

namespace vindrel {
namespace {

using testing::sample_config;
using testing::sample_document;
using testing::sample_gpu_result;
using testing::sample_snapshot;

TEST(Payload, WritesTheWholeDocumentByteForByte)
{
    // Comparing text also pins the key order, the number spelling and the lack of white space,
    // which a comparison of parsed JSON would let pass. The sample's 0.1F, for instance, has to
    // come out as 0.1.
    EXPECT_EQ(payload_document(sample_config(), sample_gpu_result(), sample_snapshot()), sample_document);
}

TEST(Payload, ChoosesTheSourceByExactModeEquality)
{
    // The GPU id with one space added and the empty mode both fall to the CPU client: nothing is
    // trimmed, and CPU is the default.
    struct Case {
        const char* name;
        std::string mode;
        std::string_view expected;
    } const cases[] = {
        {"GPU result", std::string(gpu_mode_id), gpu_client_id},
        {"CPU fallback", std::string(cpu_mode_id), cpu_client_id},
        {"differs in case", "GPU_NATIVE", cpu_client_id},
        {"trailing space", std::string(gpu_mode_id) + " ", cpu_client_id},
        {"empty", "", cpu_client_id},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BenchResult result = sample_gpu_result();
        result.mode = c.mode;
        const std::string document = payload_document(sample_config(), result, sample_snapshot());
        // The closing brace in the expected ending shows that the source is the last key of the
        // document.
        EXPECT_TRUE(document.ends_with(",\"source\":\"" + std::string(c.expected) + "\"}")) << document;
    }
}

TEST(Payload, WritesEdgeValuesByTheWireRules)
{
    // Several pieces include the neighbouring key, so they also show that the value next to the
    // changed one kept its form.
    struct Case {
        const char* name;
        std::function<void(AppConfig&, BenchResult&)> change;
        std::string expected_piece;
    } const cases[] = {
        {"NaN elapsed is null", [](AppConfig&, BenchResult& r) { r.elapsed_sec = std::nan(""); },
            R"("elapsed_sec":null,"configs_per_sec":65536.0,)"},
        {"infinite score is null",
            [](AppConfig&, BenchResult& r) { r.configs_per_sec = std::numeric_limits<double>::infinity(); },
            R"("configs_per_sec":null,"workgroup_size":128,)"},
        {"NaN 32-bit field is null", [](AppConfig&, BenchResult& r) { r.best.pnl_pct = std::nanf(""); },
            R"("pnl_pct":null,"trades_count":12.0,)"},
        {"zero trades keep a fraction",
            [](AppConfig&, BenchResult& r) { r.best.trades_count = 0.0F; r.best.total_trades_scanned = 0.0F; },
            R"("trades_count":0.0,"win_rate":62.5,"final_capital":10350.0,"total_trades_scanned":0.0})"},
        {"negative 32-bit value at its own width", [](AppConfig&, BenchResult& r) { r.best.pnl_pct = -0.4F; },
            R"("pnl_pct":-0.4,)"},
        {"tiny 64-bit value in exponent form", [](AppConfig&, BenchResult& r) { r.elapsed_sec = 1e-7; },
            R"("elapsed_sec":1e-7,)"},
        {"largest unsigned counts", [](AppConfig&, BenchResult& r) { r.configs_tested = 4294967295U; },
            R"("configs_tested":4294967295,)"},
        {"failed unsupported result",
            [](AppConfig&, BenchResult& r) { r.success = false; r.adapter.supported = false; },
            R"({"gpu":{"supported":false,)"},
        {"escaped description in both places",
            [](AppConfig&, BenchResult& r) { r.adapter.description = "say \"hi\"\\\n\x01 caf\xC3\xA9"; },
            "\"description\":\"say \\\"hi\\\"\\\\\\n\\u0001 caf\xC3\xA9\",\"canonical\":{}},"},
        {"empty display name", [](AppConfig& c, BenchResult&) { c.user.display_name = ""; },
            R"(,"display_name":"","source":)"},
        {"display name keeps its spaces", [](AppConfig& c, BenchResult&) { c.user.display_name = "  Ada  "; },
            R"(,"display_name":"  Ada  ","source":)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppConfig config = sample_config();
        BenchResult result = sample_gpu_result();
        c.change(config, result);
        const std::string document = payload_document(config, result, sample_snapshot());
        // Width matters here: -0.4F widened to 64 bits would be written as -0.4000000059604645,
        // and the piece with -0.4 would not be found.
        EXPECT_NE(document.find(c.expected_piece), std::string::npos) << document;
    }
}

TEST(Payload, RepeatsTheAdapterAndKeepsCanonicalOnlyInGpu)
{
    BenchResult result = sample_gpu_result();
    result.adapter = {false, "v/1", "arch", "CPU fallback", "d\te"};
    const auto document = nlohmann::ordered_json::parse(payload_document(sample_config(), result, sample_snapshot()));

    // A copy, so that erasing a key leaves the parsed document whole for the checks below. The
    // ordered type keeps its members as a sequence, so the comparison with the adapter covers key
    // order too.
    nlohmann::ordered_json gpu = document.at("gpu");
    EXPECT_EQ(gpu.at("canonical"), nlohmann::ordered_json::object());
    gpu.erase("canonical");
    EXPECT_EQ(gpu, document.at("bench").at("adapter"));
    EXPECT_FALSE(document.at("bench").at("adapter").contains("canonical"));
    EXPECT_EQ(gpu.at("description"), "d\te");
}

}  // namespace
}  // namespace vindrel
