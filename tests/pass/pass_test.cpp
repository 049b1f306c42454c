/*
 * Tests a pass, which is one round for each selected adapter, in two layers. The planning tests
 * give invented cards and a chosen time to the planner and to the function that records failures,
 * and look at the rounds and warnings that result. The RunPass tests run the whole coroutine with
 * real GPU rounds, mixing in cards that cannot be opened. A PassMemory links one pass to the next:
 * it holds the previous listing, the failures of each adapter and what has been warned about, so
 * the order of calls on one memory matters.
 */
#include "pass/pass.hpp"

#include <sstream>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "gpu/vulkan/devices.hpp"
#include "gpu/webgpu/adapter_list.hpp"
#include "pass/selection.hpp"

namespace vindrel {
namespace {

using Lines = std::vector<std::string>;

// A hardware card that no loader lists: opening it fails as a card that has gone does.
ListedAdapter ghost_card(std::size_t index, std::uint32_t bus)
{
    // The bus number tells ghosts apart, since vendor, device id and driver are the same for all:
    // bus 3 gives "Ghost GPU 3" and the selector pci:0000:03:00.0.
    const PciAddress pci{0, bus, 0, 0};
    return {
        .index = index,
        .selector = "pci:" + pci_text(pci),
        .pci = pci,
        .target = {.details = {.name = "Ghost GPU " + std::to_string(bus), .vendor_id = 0x1002,
                       .backend = WGPUBackendType_Vulkan, .type = WGPUAdapterType_DiscreteGPU, .driver = "radv",
                       .driver_info = "Mesa", .device_id = 0x73bf},
            .occurrence = 0},
        .best = false,
        .selected = false,
    };
}

// A configuration that picks adapters by selector; a default GpuConfig takes every adapter
// instead.
GpuConfig listed(std::vector<std::string> selectors, std::vector<std::string> exclude = {})
{
    return {.adapters = {.set = AdapterSet::Listed, .selectors = std::move(selectors)}, .exclude = std::move(exclude)};
}

// Turns a plan into one line per round: "cpu:" with the reason when the planner ruled out the GPU,
// else "gpu:" with the adapter's selector. The plan must hold a value, since it is read without a
// check.
std::vector<std::string> round_kinds(const Result<std::vector<PlannedRound>>& plan)
{
    std::vector<std::string> out;
    for (const PlannedRound& round : *plan) {
        const std::string on = round.adapter ? round.adapter->selector : "the best adapter";
        out.push_back(round.no_gpu ? "cpu: " + round.no_gpu->message() : "gpu: " + on);
    }
    return out;
}

// An arbitrary origin. The planning tests pass the time in, so an hour goes by through addition
// and not by waiting.
const PassClock::time_point start{};

TEST(PlanPass, NamesWhatExistsWhenASelectorMatchesNothingAtStartAndFailsItsRoundLater)
{
    const std::vector<ListedAdapter> listing = {ghost_card(1, 3), ghost_card(2, 4)};
    PassMemory memory;
    // Selector 2 matches but 9 does not, and as no pass has run yet the whole plan is refused
    // instead of going ahead with adapter 2.
    const auto refused = plan_pass(listing, listed({"2", "9"}), SetAside::AfterBadPasses, start, memory);
    ASSERT_FALSE(refused);
    EXPECT_EQ(render_chain(refused.error()),
        "no adapter matches the selector 9\n\nCaused by:\n    the adapters are 1 or pci:0000:03:00.0 \"Ghost GPU 3\", "
        "2 or pci:0000:04:00.0 \"Ghost GPU 4\" (see `vindrel adapters`)");
    // When the listing itself failed, its error is carried along as the cause, so the user sees
    // more than an unmatched selector.
    const auto nothing_listed
        = plan_pass(fail("could not create a WebGPU instance"), listed({"1"}), SetAside::Never, start, memory);
    ASSERT_FALSE(nothing_listed);
    EXPECT_EQ(render_one_line(nothing_listed.error()),
        "no adapter matches the selector 1: no adapter is listed: could not create a WebGPU instance");

    // Once a pass has run, a card that has gone is a failed round under the name it had.
    memory.started = true;
    memory.listed_before = listing;
    // Only the first card is still listed. The configuration names the lost one first, yet its
    // round comes second in the plan.
    const auto later = plan_pass(std::vector{ghost_card(1, 3)}, listed({"pci:0000:04:00.0", "1"}),
        SetAside::AfterBadPasses, start, memory);
    ASSERT_TRUE(later) << render_chain(later.error());
    EXPECT_EQ(round_kinds(later), (Lines{"gpu: pci:0000:03:00.0", "cpu: the adapter is no longer listed"}));
    // The index is taken from the listing before, as the current one no longer has this card.
    EXPECT_EQ((*later)[1].adapter->index, 2U);
}

TEST(PlanPass, AnAdapterThatHasGoneKeepsItsNameAndIsSetAsideAsAListedOneIs)
{
    const ListedAdapter card = ghost_card(2, 4);
    PassMemory memory;
    // Planning once while the card is listed lets the memory learn which card selector 2 means.
    // The later listings are empty and could not tell.
    ASSERT_TRUE(plan_pass(std::vector{ghost_card(1, 3), card}, listed({"2"}), SetAside::AfterBadPasses, start, memory));
    // plan_pass runs no round, so the test itself marks the first pass as done. Without this the
    // missing selector would be refused as it is at the start.
    memory.started = true;
    const auto plan_at = [&](PassClock::time_point now) {
        return plan_pass(std::vector<ListedAdapter>{}, listed({"2"}), SetAside::AfterBadPasses, now, memory);
    };
    ::testing::internal::CaptureStderr();
    // Each turn does what a pass does for a failed adapter: plan, then record the failure. The
    // third record sets the card aside, and the one warning is printed then.
    for (int pass = 0; pass < 3; ++pass) {
        const auto plan = plan_at(start);
        ASSERT_TRUE(plan) << render_chain(plan.error());
        ASSERT_EQ(round_kinds(plan), (Lines{"cpu: the adapter is no longer listed"}));
        EXPECT_EQ((*plan)[0].adapter->index, 2U) << "pass " << pass;
        note_adapter_pass(*(*plan)[0].adapter, (*plan)[0].no_gpu, SetAside::AfterBadPasses, start, memory);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
        "warning: adapter 2 (pci:0000:04:00.0) is set aside for an hour: its GPU round failed in 3 passes in a row, "
        "the last time with: the adapter is no longer listed\n");
    // One second before the period ends the card is still set aside; at its exact end it is
    // planned again, here to fail for the same old reason.
    EXPECT_EQ(round_kinds(plan_at(start + set_aside_period - std::chrono::seconds(1))),
        (Lines{"cpu: every selected adapter is set aside"}));
    EXPECT_EQ(round_kinds(plan_at(start + set_aside_period)), (Lines{"cpu: the adapter is no longer listed"}));
}

TEST(PlanPass, RunsOneRoundOnTheBestAdapterOrTheCpuWhenNothingIsLeft)
{
    PassMemory memory;
    const std::vector<ListedAdapter> listing = {ghost_card(1, 3), ghost_card(2, 4)};
    struct Case {
        const char* name;
        Result<std::vector<ListedAdapter>> listing;
        GpuConfig gpu;
        Lines rounds;
    } const cases[] = {
        {"no listing", fail("the WebGPU library did not load"), GpuConfig{}, {"gpu: the best adapter"}},
        {"no adapter", std::vector<ListedAdapter>{}, GpuConfig{}, {"gpu: the best adapter"}},
        {"every adapter", listing, GpuConfig{}, {"gpu: pci:0000:03:00.0", "gpu: pci:0000:04:00.0"}},
        {"every adapter excluded", listing, GpuConfig{.adapters = {}, .exclude = {"1", "pci:0000:04:00.0"}},
            {"cpu: every selected adapter is excluded"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(round_kinds(plan_pass(c.listing, c.gpu, SetAside::AfterBadPasses, start, memory)), c.rounds);
    }
}

TEST(PlanPass, WarnsOnceAboutAnExclusionThatMatchesNothing)
{
    PassMemory memory;
    const std::vector<ListedAdapter> listing = {ghost_card(1, 3)};
    ::testing::internal::CaptureStderr();
    // The memory keeps which exclusions were reported, so three passes print the warning once.
    for (int pass = 0; pass < 3; ++pass) {
        (void)plan_pass(listing, GpuConfig{.adapters = {}, .exclude = {"7"}}, SetAside::Never, start, memory);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), unmatched_exclusion_warning("7"));
    EXPECT_EQ(unmatched_exclusion_warning("7"), "warning: gpu.exclude names 7, which matches no adapter; it is ignored\n");
}

TEST(NoteAdapterPass, SetsAnAdapterAsideForAnHourAfterThreeBadPassesInARow)
{
    const ListedAdapter card = ghost_card(1, 3);
    const std::vector<ListedAdapter> listing = {card};
    const Error lost{{"the device was lost"}};
    PassMemory memory;
    const auto plan_at = [&](PassClock::time_point now) {
        return round_kinds(plan_pass(listing, GpuConfig{}, SetAside::AfterBadPasses, now, memory));
    };
    ::testing::internal::CaptureStderr();
    // Two bad passes, a good one, then three bad ones: only the last three count.
    for (const bool bad : {true, true, false, true, true}) {
        // The count of bad passes goes 1, 2, 0, 1, 2 because a good pass clears it. Nothing is
        // printed yet; the sixth call below brings it to 3.
        note_adapter_pass(card, bad ? std::optional(lost) : std::nullopt, SetAside::AfterBadPasses, start, memory);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(plan_at(start), (Lines{"gpu: pci:0000:03:00.0"}));

    ::testing::internal::CaptureStderr();
    note_adapter_pass(card, lost, SetAside::AfterBadPasses, start, memory);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
        "warning: adapter 1 (pci:0000:03:00.0) is set aside for an hour: its GPU round failed in 3 passes in a row, "
        "the last time with: the device was lost\n");
    // The period includes its start and excludes its end: after 3599 seconds of the hour the card
    // is out, after 3600 it is back.
    EXPECT_EQ(plan_at(start + set_aside_period - std::chrono::seconds(1)), (Lines{"cpu: every selected adapter is set aside"}));
    EXPECT_EQ(plan_at(start + set_aside_period), (Lines{"gpu: pci:0000:03:00.0"}));

    // Back from its hour, it needs three new bad passes to be set aside again; `bench` never sets it aside.
    PassMemory one_off;
    // The third of these five failures sets the card aside again and restarts its count, and the
    // last two leave it at 2. The second memory gets the same failures under SetAside::Never.
    for (int pass = 0; pass < 5; ++pass) {
        note_adapter_pass(card, lost, SetAside::AfterBadPasses, start + set_aside_period, memory);
        note_adapter_pass(card, lost, SetAside::Never, start, one_off);
    }
    EXPECT_EQ(memory.health[card.selector].bad_passes, 2U);
    // The new hour counts from the time of the later failures, so it ends two periods after the
    // start.
    EXPECT_EQ(plan_at(start + set_aside_period * 2 - std::chrono::seconds(1)),
        (Lines{"cpu: every selected adapter is set aside"}));
    // Under SetAside::Never a failure is not even recorded, so no entry is created.
    EXPECT_TRUE(one_off.health.empty());
}

// What a pass printed, reduced to the lines that say which round ran on what.
struct PassTranscript {
    Status status;
    Lines out;
    Lines err;
    std::optional<PassOutcome> done;  ///< what the pass said it did, when it ended without an error
};

// Keeps the lines that begin with one of the given starts and cuts each at the first colon after
// that start, which drops what varies between hosts. "round on adapter 1 (pci:0000:03:00.0)"
// becomes "round on adapter 1 (pci", and "  submit: skipped" becomes "  submit". A line without a
// colon stays whole, since npos as a length means the rest. No start may be a prefix of another,
// or a line would be added twice.
Lines lines_starting(const std::string& text, std::initializer_list<std::string_view> starts)
{
    Lines out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        for (const std::string_view start : starts) {
            if (line.starts_with(start)) {
                out.push_back(line.substr(0, line.find(':', start.size())));
            }
        }
    }
    return out;
}

// Runs passes against a host whose listing, clock and temperatures a test can change from one pass
// to the next. The host's functions reach these through `this`, so a change is seen by the next
// pass, and the memory carries over as it would in a long run.
struct PassRig {
    // Has to be declared before the host, whose initializer takes the pool's executor.
    asio::thread_pool workers{1};
    PassClock::time_point now{};
    std::vector<ListedAdapter> listing;
    PassHost host{
        .gpu = [](std::chrono::seconds, std::stop_token) -> Result<GpuEngine> {
            // The engine uses the real WebGPU library inside this process; if that did not load,
            // its error becomes the engine's error.
            if (!webgpu_api()) {
                return std::unexpected(webgpu_api().error());
            }
            return in_process_engine(*webgpu_api());
        },
        .list_adapters = [this]() -> Result<std::vector<ListedAdapter>> { return listing; },
        .now = [this] { return now; },
        .workers = workers.get_executor(),
        .temperature = [this](const ListedAdapter& adapter) { return temperature(adapter); },
    };
    PassMemory memory;
    // An unknown temperature by default, which does not hold a round back. The host calls this
    // through a lambda that reads it at that moment, so a test may replace it after the rig is
    // built.
    std::function<std::optional<int>(const ListedAdapter&)> temperature = [](const ListedAdapter&) {
        return std::optional<int>();
    };

    PassTranscript pass(const GpuConfig& gpu, std::stop_source stop = {}, PassObserver observer = {})
    {
        asio::io_context main_loop;
        // Two layers: the optional says whether the pass ended, the Result inside it whether it
        // ended without an error. If it is still empty after the loop, the status becomes "the
        // pass did not end".
        std::optional<Result<PassOutcome>> done;
        AppConfig config;
        config.api.submit = false;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        asio::co_spawn(main_loop,
            await_into(run_pass(config, RoundOptions{.workload = {}, .configs = 64, .submission = Submission::Allowed},
                           gpu, host, SetAside::AfterBadPasses, memory, std::move(observer), stop.get_token()),
                done),
            [](std::exception_ptr) {});
        // Returns when the pass has no work left on this loop, so the captured output below is
        // complete.
        main_loop.run();
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        // Cuts both streams down to the lines the tests compare. The outcome is filled only when
        // the pass ended and without an error, hence the double test and the double dereference.
        return {done ? status_of(*done) : fail("the pass did not end"),
            lines_starting(out, {"round on", "  mode", "  submit", "skip"}), lines_starting(err, {"warning"}),
            done && *done ? std::optional(**done) : std::nullopt};
    }
};

// The first adapter a real instance lists: a GPU round on it succeeds wherever the tests run.
std::optional<ListedAdapter> real_adapter()
{
    if (!webgpu_api()) {
        return std::nullopt;
    }
    // The Vulkan loader is used to find bus addresses.
    auto listing = survey_listing(*webgpu_api(), load_vulkan(vulkan_loader_name));
    if (!listing || listing->empty()) {
        return std::nullopt;
    }
    return listing->front();
}

// The real adapter listed twice, as adapters 1 and 2.
std::optional<std::vector<ListedAdapter>> real_adapter_twice()
{
    const auto real = real_adapter();
    if (!real) {
        return std::nullopt;
    }
    // Both entries point to the same real device, so rounds on either can succeed on a host with
    // one GPU. The second gets an index and a selector of its own, which keeps their rounds and
    // their failure counts apart.
    std::vector<ListedAdapter> listing{*real, *real};
    listing[1].index = 2;
    listing[1].selector = "2";
    return listing;
}

TEST(RunPass, RunsOneCpuRoundPerPassAndTheOtherAdaptersOnTheirGpus)
{
    auto real = real_adapter();
    ASSERT_TRUE(real) << "no Vulkan device";
    PassRig rig;
    // The real adapter is put between two ghosts and renumbered to match its place, so a failing
    // round comes both before and after a good one.
    real->index = 2;
    real->selector = "2";
    rig.listing = {ghost_card(1, 3), *real, ghost_card(3, 5)};
    const GpuConfig all_three = listed({"1", "2", "3"});

    const auto first = rig.pass(all_three);
    ASSERT_TRUE(first.status) << render_chain(first.status.error());
    // The first ghost falls back to the CPU and prints a full round. The second fails too, but the
    // pass has had its CPU round by then, so only its heading appears. The real adapter in between
    // is not affected.
    EXPECT_EQ(first.out, (Lines{"round on adapter 1 (pci", "  mode", "  submit", "round on adapter 2 (2)", "  mode",
                             "  submit", "round on adapter 3 (pci"}));
    // One warning tells why the first ghost fell back to the CPU, the other belongs to the second
    // ghost.
    EXPECT_EQ(first.err, (Lines{"warning", "warning"}));

    // The ghosts fail twice more and are set aside; then the pass runs only the real adapter.
    (void)rig.pass(all_three);
    const auto third = rig.pass(all_three);
    // The first ghost's fallback reason is unchanged and not shown again: the second ghost's warning, then one for
    // each ghost set aside.
    EXPECT_EQ(third.err.size(), 3U);
    const auto fourth = rig.pass(all_three);
    // With both ghosts set aside one round is left, and a lone round is printed without a heading.
    EXPECT_EQ(fourth.out, (Lines{"  mode", "  submit"}));
    EXPECT_TRUE(fourth.err.empty());
    rig.now += set_aside_period;
    // After the period all three are tried again: three headings, plus a mode and a submit line
    // for each of two rounds, make seven.
    EXPECT_EQ(rig.pass(all_three).out.size(), 7U);
}

TEST(RunPass, PrintsEachRoundAsTodayWhenThereIsOneAndStopsBetweenRounds)
{
    const auto twice = real_adapter_twice();
    ASSERT_TRUE(twice) << "no Vulkan device";
    PassRig rig;
    rig.listing = *twice;
    const auto one = rig.pass(listed({"1"}));
    ASSERT_TRUE(one.status) << render_chain(one.status.error());
    EXPECT_EQ(one.out, (Lines{"  mode", "  submit"}));

    // The stop is already requested when the pass begins, yet the first round runs to its end; the
    // request is heeded before the second.
    std::stop_source stop;
    stop.request_stop();
    const auto stopped = rig.pass(listed({"1", "2"}), stop);
    ASSERT_TRUE(stopped.status);
    EXPECT_EQ(stopped.out, (Lines{"round on adapter 1 (1)", "  mode", "  submit"}));

    // Uses the same rig on purpose: its memory already knows of a pass, and a selector without a
    // match is an error only before the first one.
    const auto unknown = rig.pass(listed({"3"}));
    EXPECT_TRUE(unknown.status) << "a selector that matches nothing after the first pass is a failed round";
}

TEST(RunPass, SkipsTheRoundOfAnAdapterAboveTheTemperatureLimitOnly)
{
    const auto twice = real_adapter_twice();
    ASSERT_TRUE(twice) << "no Vulkan device";
    PassRig rig;
    rig.listing = *twice;
    // The first adapter reads 91 degrees against a limit of 85 and is skipped. An unknown reading
    // does not count as too hot, so the second one runs.
    rig.temperature = [](const ListedAdapter& adapter) {
        return adapter.index == 1 ? std::optional(91) : std::nullopt;  // the second one's is unknown
    };
    GpuConfig gpu = listed({"1", "2"});
    gpu.max_temp_c = 85;
    const auto hot = rig.pass(gpu);
    ASSERT_TRUE(hot.status) << render_chain(hot.status.error());
    EXPECT_EQ(hot.out, (Lines{"skip", "round on adapter 2 (2)", "  mode", "  submit"}));
    // The skipped adapter still counts as planned, but as too hot instead of as a round.
    EXPECT_EQ(hot.done, (PassOutcome{.planned = 2, .rounds = 1, .too_hot = 1}));
    EXPECT_TRUE(hot.err.empty()) << "a temperature skip is no failure";
    // Looking up a missing key creates an entry with a count of zero, so this holds whether or not
    // the pass made one.
    EXPECT_EQ(rig.memory.health["1"].bad_passes, 0U);

    gpu.max_temp_c = 91;  // at the limit is not above it
    // Both rounds run now: two headings and two lines for each round make six.
    EXPECT_EQ(rig.pass(gpu).out.size(), 6U);
}

// The observer hears of each round as it ends, and holding the next round ends the pass after the one in progress,
// as a pause given during a round of `run` does.
TEST(RunPass, TellsItsObserverOfEachRoundAndEndsWhereItHoldsTheNext)
{
    auto listing = real_adapter_twice();
    ASSERT_TRUE(listing) << "no Vulkan device";
    // Copies the second entry once more, which gives three selectors for the one real device. A
    // vector allows push_back of its own element even when it has to grow.
    listing->push_back(listing->back());
    listing->back().index = 3;
    listing->back().selector = "3";
    PassRig rig;
    rig.listing = *listing;
    std::vector<std::string> heard;
    int asked = 0;
    const PassObserver observer{
        .holds_next_round = [&asked] { return ++asked == 2; },
        .round_ended =
            [&heard](const std::optional<ListedAdapter>& adapter, const RoundOutcome& outcome) {
                // The adapter can be read without a check because each round here was planned for
                // a listed one.
                heard.push_back(adapter->selector + (outcome.gpu_error ? " failed" : " ran"));
            },
        .set_aside = {},
        .back_in_use = {},
    };
    const auto held = rig.pass(listed({"1", "2", "3"}), {}, observer);
    ASSERT_TRUE(held.status) << render_chain(held.status.error());
    EXPECT_EQ(heard, (std::vector<std::string>{"1 ran", "2 ran"}));
    EXPECT_EQ(asked, 2) << "asked before the second and the third round";
    // Planned stays at 3 although the third round was held, so a caller can tell a pass that was
    // cut short from a complete one.
    EXPECT_EQ(held.done, (PassOutcome{.planned = 3, .rounds = 2, .too_hot = 0}));
}

}  // namespace
}  // namespace vindrel
