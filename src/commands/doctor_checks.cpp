/*
 * Turns what is known or probed about the host into printable check lines, from the configuration
 * through the WebGPU and Vulkan libraries to the adapters, the GPU's results and the submission
 * endpoint. A problem found becomes a warn or fail line with its reason in the detail, so one bad
 * result does not stop the caller from running further checks. Results feed later steps:
 * check_config hands back the configuration that check_endpoint takes, and measure_engines
 * supplies the rates for check_software_rasterizer. The overloads taking a WebGpuApi for measuring
 * and for comparing records wrap it with in_process_engine and forward to the GpuEngine overloads,
 * so both ways of reaching the GPU share one implementation.
 */
#include "commands/doctor_checks.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include "api/submit.hpp"
#include "core/shared_library.hpp"
#include "core/text.hpp"
#include "gpu/backtest.hpp"
#include "gpu/cpu/engine.hpp"
#include "gpu/series.hpp"
#include "gpu/synthetic_series.hpp"
#include "gpu/verify.hpp"
#include "gpu/vulkan/devices.hpp"
#include "gpu/webgpu/adapter.hpp"
#include "gpu/webgpu/runner.hpp"

namespace vindrel {
namespace {

// Shared by check_adapters, when no adapter is listed, and check_software_rasterizer, so both give
// the same advice.
constexpr std::string_view driver_missing = "the Vulkan driver of your GPU is missing; install it";

CheckLine ok(std::string name, std::string detail)
{
    return {Verdict::Ok, std::move(name), std::move(detail)};
}

CheckLine warn(std::string name, std::string detail)
{
    return {Verdict::Warn, std::move(name), std::move(detail)};
}

CheckLine failed(std::string name, std::string detail)
{
    return {Verdict::Fail, std::move(name), std::move(detail)};
}

std::string in_quotes(std::string_view text)
{
    std::string quoted(1, '"');
    quoted.append(text).push_back('"');
    return quoted;
}

// wgpu-native packs its version as major, minor, patch and build, one byte each from the top.
std::string webgpu_version_text(std::uint32_t version)
{
    return std::to_string(version >> 24) + "." + std::to_string((version >> 16) & 0xFF) + "."
        + std::to_string((version >> 8) & 0xFF) + "." + std::to_string(version & 0xFF);
}

// Vulkan packs an API version as variant (3 bits), major (7), minor (10) and patch (12).
std::string vulkan_version_text(std::uint32_t version)
{
    // The 0x7F mask drops the variant bits above the major number. For example 4206872 is (1 <<
    // 22) + (3 << 12) + 280 and reads "1.3.280".
    return std::to_string((version >> 22) & 0x7F) + "." + std::to_string((version >> 12) & 0x3FF) + "."
        + std::to_string(version & 0xFFF);
}

// The variables with which the Vulkan loader is told to use only the drivers they name.
std::string driver_override_note()
{
    // A variable set to an empty string counts as unset. With neither set the note is empty, so
    // check_adapters can append it to its reason unconditionally.
    std::vector<std::string> settings;
    for (const char* name : {"VK_ICD_FILENAMES", "VK_DRIVER_FILES"}) {
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
            settings.push_back(std::string(name) + "=" + value);
        }
    }
    return settings.empty() ? std::string()
                            : " (" + join(settings, ", ") + " limits the Vulkan loader to the drivers named there)";
}

std::string adapter_traits(const AdapterDetails& details)
{
    return std::string(adapter_type_name(details.type)) + ", " + std::string(backend_name(details.backend)) + ", "
        + details.driver;
}

// The proxy variables a transfer to an endpoint of `scheme` may take its proxy from; names only, since a value
// may hold the proxy's credentials.
std::string proxy_variables_set(std::string_view scheme)
{
    const std::string lower = std::string(scheme) + "_proxy";
    std::string upper = lower;
    // The lambda takes unsigned char because toupper is undefined for negative values other than
    // EOF, which a plain char can hold.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    std::vector<std::string> names;
    // For "https" this looks up https_proxy, HTTPS_PROXY, all_proxy and ALL_PROXY, then the two
    // no_proxy spellings, which can exempt a host from the proxy.
    for (const std::string& name : {lower, upper, std::string("all_proxy"), std::string("ALL_PROXY"),
             std::string("no_proxy"), std::string("NO_PROXY")}) {
        if (const char* value = std::getenv(name.c_str()); value != nullptr && *value != '\0') {
            names.push_back(name);
        }
    }
    return names.empty() ? std::string() : "; proxy variables set: " + join(names, ", ");
}

std::string mode_text(mode_t mode)
{
    std::string text = "0";
    // Takes three bits at a time from the owner down to others: 0640 gives 6, 4 and 0 at shifts 6,
    // 3 and 0, so the text is "0640". Bits above 0777 are ignored.
    for (int shift = 6; shift >= 0; shift -= 3) {
        text += static_cast<char>('0' + ((mode >> shift) & 7));
    }
    return text;
}

}  // namespace

std::string check_text(const CheckLine& line)
{
    // Indexed by the verdict's numeric value, so the order must follow Verdict: Ok, Warn, Fail. A
    // new enumerator needs its word here and a larger array.
    static constexpr std::array<std::string_view, 3> words{"ok   ", "warn ", "fail "};
    return std::string(words[static_cast<std::size_t>(line.verdict)]) + line.name + ": " + line.detail + "\n";
}

ConfigCheck check_config(const std::filesystem::path& path)
{
    const std::string shown = display_path(path);
    struct stat status{};
    // stat follows a symbolic link, so the mode tested further down belongs to the file that holds
    // the token and not to the link.
    if (::stat(path.c_str(), &status) != 0) {
        // A round takes the defaults whatever kept it from the file's status; only a file that is not there
        // is absent, and any other cause leaves the user's own settings silently out of effect.
        if (errno == ENOENT) {
            return {ok("config", shown + " does not exist; the defaults apply"), AppConfig{}};
        }
        return {warn("config",
                    shown + " cannot be reached (" + os_error_text(errno)
                        + "); rounds use the defaults, so none of its settings, such as submit or the auth token, is "
                          "in effect"),
            AppConfig{}};
    }
    // A file that exists but does not load leaves the configuration empty instead of falling back
    // to defaults, so callers must test it before use.
    auto config = load_config(path);
    if (!config) {
        return {failed("config", render_one_line(config.error())), std::nullopt};
    }
    // A token of nothing but white space counts as no token, so a readable file holding one draws
    // no warning.
    const bool has_token = !trim_unicode_space(config->api.auth_token).empty();
    // One read bit for group or others is enough: 0640 and 0604 both warn, 0600 does not. Masking
    // with 0777 below leaves the file type bits out of the printed mode.
    if (has_token && (status.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        return {warn("config",
                    shown + " holds the auth token and is readable by group or others (mode "
                        + mode_text(status.st_mode & 0777) + "); make it private: chmod 600 " + shown),
            std::move(*config)};
    }
    // Built before the return because it reads the configuration, which the return then moves
    // from.
    const std::string detail = shown + " loads (workload " + in_quotes(config->compute.workload) + ", submission "
        + (config->api.submit ? "on" : "off") + ", " + (has_token ? "an auth token" : "no auth token") + ")";
    return {ok("config", detail), std::move(*config)};
}

CheckLine check_system(const CpuSnapshot& snapshot, float usage, float max_cpu_pct)
{
    std::string detail = snapshot.model_name + ", " + std::to_string(snapshot.cores) + " cores, "
        + std::to_string(snapshot.memory_gb) + " GB, " + snapshot.platform + "; CPU usage " + fixed(usage, 1)
        + "% against max_cpu_pct " + fixed(max_cpu_pct, 1) + "%";
    // Usage equal to the limit still passes. The comparison uses the unrounded values, so 80.04
    // against 80 warns although both print as 80.0.
    if (usage > max_cpu_pct) {
        return warn("system", detail + ": run skips its rounds while the usage stays above it");
    }
    return ok("system", detail);
}

CheckLine check_webgpu(const Result<WebGpuApi>& webgpu)
{
    if (!webgpu) {
        return failed("webgpu", render_one_line(webgpu.error()) + "; every round runs on the CPU");
    }
    // The address of a function from the loaded library identifies the file it came from, so the
    // line reports what is really in use and not just the name asked for.
    const auto file = library_file_of(reinterpret_cast<const void*>(webgpu->wgpuGetVersion));
    return ok("webgpu",
        std::string(webgpu_library_name()) + " " + webgpu_version_text(webgpu->wgpuGetVersion()) + " ("
            + file.value_or("location unknown") + ")");
}

CheckLine check_webgpu(const Result<SurveyAnswer>& survey)
{
    if (!survey) {
        return failed("webgpu", render_one_line(survey.error()) + "; every round runs on the CPU");
    }
    return ok("webgpu",
        std::string(webgpu_library_name()) + " " + webgpu_version_text(survey->webgpu_version) + " ("
            + survey->webgpu_file + ")");
}

CheckLine check_vulkan_loader(const std::string& library)
{
    // The loader stays open: the WebGPU library opens the same one, and closing it here gains nothing.
    struct Loader {
        std::int32_t (*vkEnumerateInstanceVersion)(std::uint32_t*) = nullptr;
        std::string path;
    };
    // The callback copies the entry point and the path into the Loader. The entry point may stay
    // null without making the load fail, which the version lookup below relies on.
    const auto loader = load_library<Loader>("the Vulkan loader", library, [](EntryPoints& entries, Loader& found) {
        entries.offer("vkEnumerateInstanceVersion", found.vkEnumerateInstanceVersion);
        found.path = entries.path();
    });
    if (!loader) {
        // Takes just the last link of the error chain, since the text before it already says what
        // could not be loaded.
        return failed("vulkan",
            "no Vulkan loader: " + loader.error().chain.back() + "; install it (Debian and Ubuntu: libvulkan1)");
    }
    const auto enumerate = loader->vkEnumerateInstanceVersion;
    // Result code 0 is Vulkan's success. A call that returns anything else is reported as 1.0 too,
    // so the initial 0 is never printed as a version.
    std::uint32_t version = 0;
    // A loader without the entry point predates Vulkan 1.1 and offers 1.0.
    const std::string offered = enumerate != nullptr && enumerate(&version) == 0 ? vulkan_version_text(version) : "1.0";
    return ok("vulkan", "loader " + loader->path + ", Vulkan " + offered);
}

CheckLine check_render_nodes(const std::filesystem::path& dri)
{
    std::vector<std::string> usable;
    std::vector<std::string> refused;
    std::error_code ec;
    // With the error code, a directory that is missing or cannot be opened yields an empty
    // iteration instead of an exception, and the check ends in the "none under" warning.
    for (const auto& entry : std::filesystem::directory_iterator(dri, ec)) {
        const std::string name = entry.path().filename().string();
        // Other entries of the directory, such as card0, are passed over and count neither as
        // usable nor as refused.
        if (!name.starts_with("renderD")) {
            continue;
        }
        (::access(entry.path().c_str(), R_OK | W_OK) == 0 ? usable : refused).push_back(display_path(entry.path()));
    }
    // Directory order is unspecified, so sorting keeps the line the same from run to run.
    std::sort(usable.begin(), usable.end());
    std::sort(refused.begin(), refused.end());
    // Tested before the usable nodes: with renderD128 usable and renderD129 refused, the result is
    // a warning about renderD129.
    if (!refused.empty()) {
        return warn("render-nodes",
            "this user may not open " + join(refused, ", ")
                + ", so no hardware Vulkan driver can use that GPU; add the user to the group that owns it (usually "
                  "render: usermod -aG render USER) and start the session or service again");
    }
    if (usable.empty()) {
        return warn("render-nodes", "none under " + display_path(dri) + ": no kernel GPU driver is loaded");
    }
    return ok("render-nodes", join(usable, ", ") + " usable");
}

std::vector<CheckLine> check_adapters(const Result<AdapterSurvey>& survey, const std::vector<ListedAdapter>& listing,
    const AdapterTemperature& temperature)
{
    if (!survey) {
        return {failed("adapters", "could not list them: " + render_one_line(survey.error()))};
    }
    std::vector<CheckLine> lines;
    const auto& listed = survey->listed;
    const std::string found = std::to_string(listed.size()) + " found";
    // The survey can succeed while the pick fails. An empty list points to a missing driver, while
    // a non-empty one means adapters exist but the request got none, so the driver advice is left
    // out.
    if (!survey->picked) {
        const std::string why = render_one_line(survey->picked.error()) + driver_override_note();
        lines.push_back(listed.empty()
                ? failed("adapters", "no adapter found: " + why + "; " + std::string(driver_missing))
                : failed("adapters", found + ", but a round's request gets none: " + why));
    } else {
        lines.push_back(ok("adapters",
            found + "; the best is " + in_quotes(survey->picked->name) + " (" + adapter_traits(*survey->picked) + ")"));
    }
    // These lines are informational and carry Ok even when the summary above failed. The selector
    // is printed only where it differs from the index, and the temperature only where the probe
    // returns one.
    for (const ListedAdapter& adapter : listing) {
        const AdapterDetails& a = adapter.target.details;
        const std::string index = std::to_string(adapter.index);
        const std::string vendor = vendor_name(a.vendor_id);
        const auto celsius = temperature(adapter);
        lines.push_back(ok("adapter " + index,
            (adapter.selector == index ? "" : adapter.selector + ", ") + in_quotes(a.name) + ", "
                + std::string(adapter_type_name(a.type)) + ", " + std::string(backend_name(a.backend)) + ", driver "
                + in_quotes(a.driver) + ", " + in_quotes(a.driver_info) + ", vendor "
                + (vendor.empty() ? "unknown" : vendor) + (celsius ? ", " + std::to_string(*celsius) + " °C" : "")
                + (adapter.selected ? " (a pass uses this one)" : "")));
    }
    return lines;
}

std::vector<CheckLine> check_selection(const AdapterSelection& selection)
{
    std::vector<CheckLine> lines;
    // A mutable reference, so that the key and the detail can be moved out into the line. An empty
    // selection result gives no lines.
    for (SelectorFinding& finding : selector_findings(selection)) {
        lines.push_back({finding.effect == SelectorEffect::Refused ? Verdict::Fail : Verdict::Warn,
            std::move(finding.key), std::move(finding.detail)});
    }
    return lines;
}

Result<EngineRates> measure_engines(const WebGpuApi& api)
{
    return measure_engines(in_process_engine(api));
}

Result<EngineRates> measure_engines(const GpuEngine& engine)
{
    // Both engines start from the same generated rows: the GPU gets the closes extracted from
    // them, the CPU engine the rows themselves. Both use measured_grid, which makes the two rates
    // comparable.
    const std::vector<float> rows = generate_flat_ohlcv();
    auto series = extract_closes(rows);
    if (!series) {
        return error_of(series);
    }
    // No target is passed, so the high-performance adapter is measured. A failure returns at once,
    // and the CPU run is then skipped.
    auto gpu = engine(*series, measured_grid, std::nullopt);
    if (!gpu) {
        return error_of(gpu);
    }
    auto cpu = run_cpu_bench(rows, measured_grid, {});
    if (!cpu) {
        return error_of(cpu);
    }
    return EngineRates{.gpu = gpu->timing.configs_per_sec, .cpu = cpu->configs_per_sec};
}

std::optional<CheckLine> check_software_rasterizer(const AdapterDetails& picked, const Result<EngineRates>& rates)
{
    // The rates are not looked at for other adapter types, so a failed measurement is not reported
    // for them here.
    if (picked.type != WGPUAdapterType_CPU) {
        return std::nullopt;
    }
    const std::string subject = in_quotes(picked.name) + " is a software rasterizer";
    const std::string missing(driver_missing);
    if (!rates) {
        return warn("adapter", subject + "; " + missing + " (no measurement: " + render_one_line(rates.error()) + ")");
    }
    const std::string on = " cfg/s on " + std::to_string(measured_grid) + " configurations";
    // Both outcomes warn and differ only in wording. With the CPU at 900 and the GPU at 300 the
    // first text applies; equal rates fall through to the second, which does not call the CPU
    // faster.
    if (rates->cpu > rates->gpu) {
        return warn("adapter",
            subject + ": the CPU engine is faster here (" + short_rate(rates->cpu) + " against "
                + short_rate(rates->gpu) + on + "); " + missing);
    }
    return warn("adapter",
        subject + " (" + short_rate(rates->gpu) + " against the CPU engine's " + short_rate(rates->cpu) + on + "); "
            + missing);
}

CheckLine check_gpu_records(
    const WebGpuApi& api, std::uint32_t n_configs, const std::optional<AdapterTarget>& target, const std::string& label)
{
    return check_gpu_records(in_process_engine(api), n_configs, target, label);
}

CheckLine check_gpu_records(const GpuEngine& engine, std::uint32_t n_configs,
    const std::optional<AdapterTarget>& target, const std::string& label)
{
    const std::string on = label.empty() ? "" : label + ": ";
    auto series = extract_closes(generate_flat_ohlcv());
    if (!series) {
        return failed("gpu-records", on + render_one_line(series.error()));
    }
    // From here on the size is grid, not n_configs. The engine, the parameters and the reported
    // count must all use this same value, or the records would be compared with a different grid.
    const std::uint32_t grid = grid_size(n_configs, max_gpu_grid);
    auto records = engine(*series, grid, target);
    if (!records) {
        return failed("gpu-records", on + "the GPU run failed: " + render_one_line(records.error()));
    }
    const Params params = grid_params(static_cast<std::uint32_t>(series->closes.size()), grid);
    // An engine run that succeeds proves nothing about its numbers. The check passes only when
    // verify_grid accepts the records for the same series and parameters.
    if (auto verified = verify_grid(*series, params, records->records); !verified) {
        return failed("gpu-records", on + render_one_line(verified.error()));
    }
    return ok("gpu-records", on + std::to_string(grid) + " records identical to the CPU engine's");
}

CheckLine check_endpoint(const AppConfig& config, const HttpTransport& transport)
{
    // Comes first, so that with submission off neither the endpoint nor the token is examined and
    // no connection is made.
    if (!config.api.submit) {
        return ok("endpoint", "not checked: submission is off in the configuration");
    }
    // A submission refuses these before it connects, so every round would end in the same error.
    if (const Status refused = check_post(config.api.endpoint, submission_token(config.api)); !refused) {
        return failed("endpoint", render_one_line(refused.error()) + "; every submission is refused");
    }
    // The connection goes through the caller's transport, so its limits and trust store apply here
    // as well.
    auto reached = check_connection(config.api.endpoint, transport);
    if (!reached) {
        return failed("endpoint", render_one_line(reached.error()));
    }
    const std::string peer = reached->address + ":" + std::to_string(reached->port);
    // A loopback endpoint is reached directly, so no proxy variable has a say.
    const std::string proxies = is_loopback_host(reached->host) ? std::string() : proxy_variables_set(reached->scheme);
    if (reached->scheme == "https") {
        return ok("endpoint",
            reached->host + ": resolved, connected to " + peer + " and verified its TLS certificate" + proxies);
    }
    const std::string detail = reached->host + ": resolved and connected to " + peer + " over plain http" + proxies;
    // Plain http is accepted for a loopback host because the results do not leave the machine; for
    // other hosts the same connection earns a warning.
    if (is_loopback_host(reached->host)) {
        return ok("endpoint", detail);
    }
    return warn("endpoint", detail + ": results travel unencrypted");
}

}  // namespace vindrel
