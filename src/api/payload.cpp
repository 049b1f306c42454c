/*
 * Writes the submission document straight into one string, member by member, without first
 * building a JSON tree of it. payload_document opens the outer object and passes the string to one
 * append function per section, and each of these wraps it in an ObjectText of its own. All the
 * writers share that string, so the order of calls is the order of the text, and a nested object
 * must be closed before its parent gets another member.
 */
#include "api/payload.hpp"

#include <cstdint>

#include "core/json_text.hpp"
#include "core/text.hpp"

namespace vindrel {
namespace {

// Writes the members of one JSON object in the order they are added. Floats keep the width of their
// field, so a 32-bit value is written with the digits of the 32-bit value.
struct ObjectText {
    // Borrowed, and shared with the writers of enclosing and nested objects.
    std::string& out;
    // Decides whether a comma is due: the first key goes without one and later keys put it in
    // front, as in {"a":1,"b":2.
    bool empty = true;

    explicit ObjectText(std::string& text)
        : out(text)
    {
        out += '{';
    }

    // Leaves the text waiting for a value, so exactly one value has to follow, from the calling
    // method or appended to the string by hand.
    void key(std::string_view name)
    {
        if (!empty) {
            out += ',';
        }
        empty = false;
        append_json_string(out, name);
        out += ':';
    }

    void text(std::string_view name, std::string_view value)
    {
        key(name);
        append_json_string(out, value);
    }

    void boolean(std::string_view name, bool value)
    {
        key(name);
        out += value ? "true" : "false";
    }

    // Callers widen narrower unsigned integers with braces: passed as they are, they would convert
    // to all three overloads equally well and the call would not compile.
    void number(std::string_view name, std::uint64_t value)
    {
        key(name);
        out += std::to_string(value);
    }

    void number(std::string_view name, float value)
    {
        key(name);
        out += shortest(value);
    }

    void number(std::string_view name, double value)
    {
        key(name);
        out += shortest(value);
    }

    // No destructor does this, so each writer is closed by hand, once, after its last member.
    void close() { out += '}'; }
};

std::string_view client_id(const BenchResult& result)
{
    return result.mode == gpu_mode_id ? gpu_client_id : cpu_client_id;
}

void append_adapter_members(ObjectText& object, const AdapterSummary& adapter)
{
    object.boolean("supported", adapter.supported);
    object.text("vendor", adapter.vendor);
    object.text("architecture", adapter.architecture);
    object.text("device", adapter.device);
    object.text("description", adapter.description);
}

void append_gpu(std::string& out, const AdapterSummary& adapter)
{
    ObjectText gpu(out);
    append_adapter_members(gpu, adapter);
    // The value is always an empty object, appended as raw text behind its key.
    gpu.key("canonical");
    out += "{}";
    gpu.close();
}

void append_cpu(std::string& out, const CpuSnapshot& snapshot)
{
    ObjectText cpu(out);
    cpu.number("cores", snapshot.cores);
    cpu.text("model_name", snapshot.model_name);
    cpu.text("platform", snapshot.platform);
    cpu.number("memory_gb", snapshot.memory_gb);
    cpu.close();
}

void append_best(std::string& out, const BestResult& best)
{
    ObjectText object(out);
    object.number("config_id", std::uint64_t{best.config_id});
    object.number("fast_period", std::uint64_t{best.fast_period});
    object.number("slow_period", std::uint64_t{best.slow_period});
    object.number("pnl_pct", best.pnl_pct);
    object.number("trades_count", best.trades_count);
    object.number("win_rate", best.win_rate);
    object.number("final_capital", best.final_capital);
    object.number("total_trades_scanned", best.total_trades_scanned);
    object.close();
}

void append_bench(std::string& out, const BenchResult& result)
{
    ObjectText bench(out);
    bench.boolean("success", result.success);
    bench.text("engine", result.engine);
    bench.text("mode", result.mode);
    bench.text("shader", result.shader);
    bench.number("configs_tested", std::uint64_t{result.configs_tested});
    bench.number("bars", std::uint64_t{result.bars});
    bench.number("elapsed_sec", result.elapsed_sec);
    bench.number("configs_per_sec", result.configs_per_sec);
    bench.number("workgroup_size", std::uint64_t{result.workgroup_size});
    bench.key("best");
    append_best(out, result.best);
    bench.key("adapter");
    // Until adapter.close() only this writer may add members; one added through bench would land
    // inside the adapter object.
    ObjectText adapter(out);
    append_adapter_members(adapter, result.adapter);
    adapter.close();
    bench.close();
}

}  // namespace

std::string payload_document(const AppConfig& config, const BenchResult& result, const CpuSnapshot& snapshot)
{
    std::string out;
    ObjectText document(out);
    // The same adapter summary is written twice: here with the extra canonical member, and inside
    // bench without it.
    document.key("gpu");
    append_gpu(out, result.adapter);
    document.key("cpu");
    append_cpu(out, snapshot);
    document.key("bench");
    append_bench(out, result);
    document.text("display_name", config.user.display_name);
    document.text("source", client_id(result));
    document.close();
    return out;
}

}  // namespace vindrel
